#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QClipboard>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QScreen>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/support/fake_key_hook.h"
#include "tests/support/hostile_files.h"
#include "tests/support/immutable_flag.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/settings_for.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_probe.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using testing::log_colour;
using testing::log_lines;
using testing::wait_until;
using testing::without_time;

// The red lines of the window's log, time stamps left out.
QStringList red_lines_of(OSCQuarnelApp& window) {
  QStringList red;
  const QStringList lines = log_lines(window);
  for (int i = 0; i < lines.size(); ++i)
    if (log_colour(window, i) == "#FF0000") red.append(without_time(lines[i]));
  return red;
}

class MainWindowTest : public ::testing::Test {
 protected:
  std::unique_ptr<OSCQuarnelApp> open_window() {
    auto window = std::make_unique<OSCQuarnelApp>(std::make_unique<FakeKeyHook>());
    wait_until([&] { return log_lines(*window).size() >= 2; });
    return window;
  }

  testing::TempWorkDir dir;
};

TEST_F(MainWindowTest, NormalStartLogsTwoWhiteLinesAndShowsOK) {
  auto window = open_window();
  EXPECT_EQ(window->windowTitle(), QString::fromUtf8("OSC Quarnel \u2014 v0.5"));
  EXPECT_EQ(window->version_label->text(), "v0.5");

  const QStringList lines = log_lines(*window);
  ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
  const QRegularExpression stamp(R"(^\[\d\d:\d\d:\d\d\] )");
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(stamp.match(lines[i]).hasMatch()) << lines[i].toStdString();
    EXPECT_EQ(log_colour(*window, i), "#FFFFFF");
  }
  EXPECT_EQ(without_time(lines[0]), "Configurazione caricata.");
  EXPECT_EQ(without_time(lines[1]), "OSC client inizializzato su 127.0.0.1:9000");
  EXPECT_EQ(window->status_label->text(), "Stato: OK");
  EXPECT_EQ(window->watermark->text(), "Made for you by Vornimal");
}

TEST_F(MainWindowTest, LogColoursPrefixAndStatusFollowTheRule) {
  auto window = open_window();
  struct {
    const char* text;
    bool error;
    const char* line;
    const char* colour;
    const char* status;
  } cases[] = {
      {"Errore invio PREV: boom", true, "ERRORE: Errore invio PREV: boom", "#FF0000",
       "Stato: ERRORE"},
      {"next and prev", false, "next and prev", "#008000", "Stato: OK"},
      {"Invio PREV", false, "Invio PREV", "#FFD700", "Stato: OK"},
      {"Porta non valida.", true, "ERRORE: Porta non valida.", "#FF0000", "Stato: ERRORE"},
      {"Messaggi di test inviati.", false, "Messaggi di test inviati.", "#FFFFFF", "Stato: OK"},
      {"il tasto NeXt", false, "il tasto NeXt", "#008000", "Stato: OK"},
  };
  for (const auto& c : cases) {
    window->log(c.text, c.error);
    const QStringList lines = log_lines(*window);
    EXPECT_EQ(without_time(lines.back()), c.line);
    EXPECT_EQ(log_colour(*window, lines.size() - 1), c.colour) << c.text;
    EXPECT_EQ(window->status_label->text(), c.status) << c.text;
  }
}

TEST_F(MainWindowTest, LineWithAnUnknownTagStillLandsUncoloured) {
  auto window = open_window();
  window->_append_log("[00:00:00] plain\n", "no-such-tag");
  const QStringList lines = log_lines(*window);
  EXPECT_EQ(lines.back(), "[00:00:00] plain");
  EXPECT_EQ(log_colour(*window, lines.size() - 1), "uncoloured");
}

TEST_F(MainWindowTest, LinesFromOtherThreadsKeepEachThreadsOrder) {
  auto window = open_window();
  constexpr int PER_THREAD = 200;
  auto report = [log = window->log_function()](char name) {
    for (int i = 0; i < PER_THREAD; ++i) log(std::string(1, name) + std::to_string(i), false);
  };
  std::thread a(report, 'a'), b(report, 'b');
  a.join();
  b.join();
  ASSERT_TRUE(wait_until([&] { return log_lines(*window).size() >= 2 + 2 * PER_THREAD; }));

  int next_a = 0, next_b = 0;
  for (const QString& line : log_lines(*window).mid(2)) {
    const QString text = without_time(line);
    int& next = text.startsWith('a') ? next_a : next_b;
    EXPECT_EQ(text.mid(1).toInt(), next) << text.toStdString();
    ++next;
  }
  EXPECT_EQ(next_a, PER_THREAD);
  EXPECT_EQ(next_b, PER_THREAD);
}

// With the window in front, the keys go to its form (a cursor moves, a field fills), not to
// the slide show: a cue would put the two apart. One white line, per focus, says why.
TEST_F(MainWindowTest, PressesWhileTheWindowHasTheFocusAreNoCueAndSaySoOnce) {
  testing::UDPReceiver receiver;
  testing::save_settings_for(receiver);
  auto hook = std::make_unique<FakeKeyHook>();
  FakeKeyHook& keys = *hook;
  OSCQuarnelApp window(std::move(hook));
  window.show();
  window.activateWindow();
  ASSERT_TRUE(wait_until([&] { return window.isActiveWindow(); }));
  ASSERT_TRUE(wait_until([&] { return log_lines(window).size() >= 2; }));

  for (Key key : {Key::right, Key::left, Key::other, Key::right}) ASSERT_TRUE(keys.press(key));
  ASSERT_TRUE(wait_until([&] { return log_lines(window).size() >= 3; }));
  // The hook's thread (here the test's) sends a 1 before press() returns.
  EXPECT_TRUE(testing::receive_arrived(receiver).empty());
  QApplication::processEvents();
  const QStringList lines = log_lines(window);
  ASSERT_EQ(lines.size(), 3) << lines.join('|').toStdString();
  EXPECT_TRUE(without_time(lines[2]).startsWith("La finestra di OSC Quarnel ha il focus"))
      << lines[2].toStdString();
  EXPECT_EQ(log_colour(window, 2), "#FFFFFF");
}

TEST_F(MainWindowTest, LogCallsAfterTheWindowIsGoneAreDropped) {
  auto window = open_window();
  LogFn log = window->log_function();
  std::thread late([&] {
    for (int i = 0; i < 1000; ++i) log("late", i % 2);
  });
  window.reset();  // while the other thread is still logging
  late.join();

  // A window opened since, perhaps where the old one was, keeps its own lines alone.
  auto next = open_window();
  const QStringList before = log_lines(*next);
  log("after", true);
  QApplication::processEvents();
  EXPECT_EQ(log_lines(*next), before);
  EXPECT_EQ(before.size(), 2) << before.join('|').toStdString();
}

struct HostileStart {
  const char* name;
  std::function<std::string()> content;
  const char* red_line;  // how the one red line starts, time stamp left out

  friend void PrintTo(const HostileStart& c, std::ostream* out) { *out << c.name; }
};

class HostileFileAtStart : public MainWindowTest,
                           public ::testing::WithParamInterface<HostileStart> {};

// Each says what is wrong in one red line of readable length; the program neither crashes nor
// stops answering (the built program is closed within a second in the end-to-end suite).
TEST_P(HostileFileAtStart, SaysWhyInOneShortRedLine) {
  testing::write_text(CONFIG_FILE, GetParam().content());
  auto hook = std::make_unique<FakeKeyHook>();
  FakeKeyHook& keys = *hook;
  OSCQuarnelApp window(std::move(hook));
  keys.wait_until_running();  // the probe, where there is one, has reported by now
  // Its line may still be on its way to the window.
  EXPECT_TRUE(wait_until([&] {
    for (int i = 0; i < log_lines(window).size(); ++i)
      if (log_colour(window, i) == "#FF0000") return true;
    return false;
  }));

  const QStringList lines = log_lines(window);
  int red = 0;
  for (int i = 0; i < lines.size(); ++i) {
    EXPECT_LT(lines[i].size(), 400) << lines[i].left(400).toStdString();
    if (log_colour(window, i) != "#FF0000") continue;
    ++red;
    EXPECT_TRUE(without_time(lines[i]).startsWith(GetParam().red_line)) << lines[i].toStdString();
  }
  EXPECT_EQ(red, 1) << lines.join('|').left(2000).toStdString();
  EXPECT_EQ(window.status_label->text(), "Stato: ERRORE");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileFileAtStart,
    ::testing::Values(HostileStart{"deeply_nested", testing::deeply_nested_file,
                                   "ERRORE: Errore caricamento configurazione: config.json non "
                                   "valido: oggetti e liste annidati per più di 64 livelli"},
                      HostileStart{"long_host", testing::long_host_file,
                                   "ERRORE: Errore inizializzazione OSC: l'host supera 253 "
                                   "caratteri"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BrokenStart {
  const char* name;
  const char* content;  // nullptr: a FIFO stands in the file's place
  const char* reason;
  Config record;  // what the window starts from

  friend void PrintTo(const BrokenStart& c, std::ostream* out) { *out << c.name; }
};

class BrokenFileAtStart : public MainWindowTest,
                          public ::testing::WithParamInterface<BrokenStart> {};

// The red line stays the last word: no probe line names a destination the file does not hold
// and turns the status to OK while every press fails.
TEST_P(BrokenFileAtStart, WindowComesUpSaysWhyAndTheStatusStaysOnError) {
  const BrokenStart& c = GetParam();
  if (c.content)
    testing::write_text(CONFIG_FILE, c.content);
  else
    ASSERT_EQ(::mkfifo(CONFIG_FILE, 0644), 0);
  auto hook = std::make_unique<FakeKeyHook>();
  FakeKeyHook& keys = *hook;
  OSCQuarnelApp window(std::move(hook));
  keys.wait_until_running();  // the probe, had there been one, has reported by now
  QApplication::processEvents();

  const QStringList lines = log_lines(window);
  ASSERT_EQ(lines.size(), 1) << lines.join('|').toStdString();
  EXPECT_TRUE(without_time(lines[0]).startsWith(
      QString("ERRORE: Errore caricamento configurazione: ") + c.reason))
      << lines[0].toStdString();
  EXPECT_EQ(log_colour(window, 0), "#FF0000");
  EXPECT_EQ(window.status_label->text(), "Stato: ERRORE");
  EXPECT_EQ(window.cfg(), c.record);
  if (c.content) {
    EXPECT_EQ(testing::read_text(CONFIG_FILE), c.content);
  }

  // A press meets the same problem: the log has said it already.
  ASSERT_TRUE(keys.press(Key::other));
  QApplication::processEvents();
  EXPECT_EQ(log_lines(window).size(), 1) << log_lines(window).join('|').toStdString();

  // Every press fails while the file stays so: an event that goes well does not hide it.
  window.log("Messaggi di test inviati.");
  EXPECT_EQ(window.status_label->text(), "Stato: ERRORE");
}

// A folder in the file's place, at start-up or put there later: one red line, whether the
// window or a press meets it first, and not one more for every key.
TEST_F(MainWindowTest, FolderInTheFilesPlaceIsOneRedLine) {
  const QString line =
      "ERRORE: Errore caricamento configurazione: impossibile leggere config.json: è una "
      "cartella, non un file";
  for (bool at_start : {true, false}) {
    testing::TempWorkDir folder;
    if (at_start) std::filesystem::create_directory(CONFIG_FILE);
    auto hook = std::make_unique<FakeKeyHook>();
    FakeKeyHook& keys = *hook;
    OSCQuarnelApp window(std::move(hook));
    keys.wait_until_running();
    const auto red_lines = [&] { return red_lines_of(window); };
    if (!at_start) {
      std::filesystem::remove(CONFIG_FILE);
      std::filesystem::create_directory(CONFIG_FILE);
      EXPECT_TRUE(wait_until([&] { return !red_lines().isEmpty(); })) << "at start " << at_start;
    }
    for (Key key : {Key::right, Key::other, Key::left}) ASSERT_TRUE(keys.press(key));
    QApplication::processEvents();
    EXPECT_EQ(red_lines(), QStringList{line}) << "at start " << at_start;
    EXPECT_EQ(window.status_label->text(), "Stato: ERRORE");
  }
}

// Started where no file can be made (a folder under Program Files, say): the line names the
// folder and what to do, the status stays on ERRORE, and the first press says that nothing is
// sent, once.
TEST_F(MainWindowTest, AFolderThatTakesNoFileIsNamedAndAPressSaysOnceThatNothingIsSent) {
  testing::TempWorkDir folder;
  const testing::ImmutableFlag frozen(folder.path());
  if (!frozen.set()) GTEST_SKIP() << "the immutable flag cannot be set here";
  auto hook = std::make_unique<FakeKeyHook>();
  FakeKeyHook& keys = *hook;
  OSCQuarnelApp window(std::move(hook));
  keys.wait_until_running();
  const auto red_lines = [&] { return red_lines_of(window); };
  const QString named = QString::fromStdString(
      "ERRORE: Errore caricamento configurazione: config.json non si può creare nella cartella " +
      std::filesystem::current_path().string() + " (");
  ASSERT_EQ(red_lines().size(), 1) << red_lines().join('|').toStdString();
  EXPECT_TRUE(red_lines()[0].startsWith(named)) << red_lines()[0].toStdString();
  EXPECT_TRUE(
      red_lines()[0].endsWith("avvia OSC Quarnel da una cartella in cui puoi scrivere, "
                              "come la tua home"))
      << red_lines()[0].toStdString();
  for (Key key : {Key::right, Key::other, Key::left, Key::right}) ASSERT_TRUE(keys.press(key));
  const QString refused = QString::fromUtf8(
      "ERRORE: Pressione NEXT non inviata: nessun impulso parte finché config.json non si può "
      "creare (vedi sopra).");
  EXPECT_TRUE(wait_until([&] { return red_lines().size() >= 2; }));
  EXPECT_EQ(red_lines().mid(1), QStringList{refused});
  EXPECT_EQ(window.status_label->text(), "Stato: ERRORE");
  EXPECT_FALSE(std::filesystem::exists(CONFIG_FILE));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenFileAtStart,
    ::testing::Values(
        BrokenStart{"invalid_json", "{\"ip\": ", "config.json non valido", DEFAULT_CONFIG},
        BrokenStart{"not_an_object", "[]", "config.json non contiene", DEFAULT_CONFIG},
        BrokenStart{"fifo", nullptr, "impossibile leggere config.json: è una FIFO", DEFAULT_CONFIG},
        // The file's own record, in its order, with the default only for the missing key.
        BrokenStart{"missing_prev_key",
                    R"({"port": 9001, "ip": "10.0.0.5", "next_message": "/n",)"
                    R"( "prev_message": "/p", "next_key": "space"})",
                    "manca la chiave \"prev_key\" in config.json",
                    Config::parse(R"({"port": 9001, "ip": "10.0.0.5", "next_message": "/n",)"
                                  R"( "prev_message": "/p", "next_key": "space",)"
                                  R"( "prev_key": "left"})")},
        BrokenStart{"unusable_port_and_ip",
                    R"({"ip": 5, "port": "nove", "next_message": "/n", "prev_message": "/p",)"
                    R"( "next_key": "right", "prev_key": "left"})",
                    "\"ip\" in config.json deve essere un testo, non 5; \"port\" in "
                    "config.json: porta non valida",
                    Config::parse(R"({"ip": "127.0.0.1", "port": 9000, "next_message": "/n",)"
                                  R"( "prev_message": "/p", "next_key": "right",)"
                                  R"( "prev_key": "left"})")}),
    [](const auto& info) { return std::string(info.param.name); });

void press_key(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = {},
               const QString& text = {}) {
  QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(widget, &down);
  QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(widget, &up);
}

// The log is the record of what happened: the user can copy from it but not type into it.
TEST_F(MainWindowTest, LogCanBeCopiedButNotEdited) {
  auto window = open_window();
  const QString before = window->logbox->toPlainText();
  QWidget* view = window->logbox->viewport();
  press_key(view, Qt::Key_E, {}, "E");
  press_key(view, Qt::Key_A, Qt::ControlModifier);
  press_key(view, Qt::Key_Backspace);
  press_key(view, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(window->logbox->toPlainText(), before);

  QApplication::clipboard()->clear();
  press_key(view, Qt::Key_A, Qt::ControlModifier);
  press_key(view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), before);
}

// A day of key repeats: the oldest lines go, the newest stay in order with their colours.
TEST_F(MainWindowTest, LogKeepsTheLatestTenThousandLines) {
  auto window = open_window();
  const int total = OSCQuarnelApp::MAX_LOG_LINES + 50;
  for (int i = 2; i < total; ++i)
    window->log(i % 2 ? "Invio NEXT " + std::to_string(i) : "x", false);
  window->log("Invio PREV", false);

  const QStringList lines = log_lines(*window);
  ASSERT_EQ(lines.size(), OSCQuarnelApp::MAX_LOG_LINES);
  EXPECT_EQ(without_time(lines[0]), "Invio NEXT 51");
  EXPECT_EQ(log_colour(*window, 0), "#008000");
  EXPECT_EQ(without_time(lines.back()), "Invio PREV");
  EXPECT_EQ(log_colour(*window, lines.size() - 1), "#FFD700");
}

// A 1920x1080 screen at 150 % is 1280x720 logical pixels, less a task bar and the title bar:
// the window fits there and can shrink, the log giving up its height and width first.
TEST_F(MainWindowTest, WindowFitsASmallScreenAndTheLogTakesTheLoss) {
  auto window = open_window();
  window->show();
  // About 150 ms after start-up the window snaps to its content, but never beyond its screen,
  // its frame included.
  const QRect screen = window->screen()->availableGeometry();
  const QSize available = screen.size() - (window->frameGeometry().size() - window->size());
  const QSize snapped = window->sizeHint().boundedTo(available).expandedTo(window->minimumSize());
  EXPECT_TRUE(wait_until([&] { return window->size() == snapped; }))
      << window->width() << "x" << window->height() << " instead of " << snapped.width() << "x"
      << snapped.height();
  EXPECT_TRUE(screen.contains(window->frameGeometry()));
  // Where the screen has room, the log's text is as wide as it asks, and the form unscrolled.
  if (window->sizeHint().boundedTo(available) == window->sizeHint()) {
    EXPECT_GE(window->logbox->viewport()->width(), 260);
    EXPECT_GE(window->settings_form->height(), window->settings_form->sizeHint().height());
  }

  // 1280x720 at 150 % is 853x480, less a title bar and a panel: the form scrolls to fit.
  const QSize smallest = window->minimumSizeHint();
  EXPECT_LE(smallest.width(), 853 - 20);
  EXPECT_LE(smallest.height(), 480 - 80)
      << "at QT_SCALE_FACTOR " << qgetenv("QT_SCALE_FACTOR").constData();

  window->resize(smallest);
  ASSERT_TRUE(wait_until([&] { return window->size() == smallest; }));
  SettingsForm& form = *window->settings_form;
  for (QWidget* row : std::initializer_list<QWidget*>{form.save_btn, form.test_btn}) {
    const QRect in_window(row->mapTo(window.get(), QPoint(0, 0)), row->size());
    EXPECT_TRUE(window->rect().contains(in_window)) << row->metaObject()->className();
    EXPECT_GE(row->height(), row->sizeHint().height());
  }
  const QRect status(window->status_label->mapTo(window.get(), QPoint(0, 0)),
                     window->status_label->size());
  EXPECT_TRUE(window->rect().contains(status));
  EXPECT_GT(window->logbox->height(), 0);
  EXPECT_LT(window->logbox->width(), window->logbox->sizeHint().width());  // the log gave way
  EXPECT_GE(form.width(), form.minimumSizeHint().width());                 // the form did not
}

}  // namespace
}  // namespace quarnel
