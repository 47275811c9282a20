#include "ui/main_window.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <algorithm>

#include "core/net/osc_sender.h"
#include "core/shown_text.h"
#include "ui/grid_cell.h"
#include "ui/link_label.h"
#include "ui/realtime_kit.h"
#include "ui/settings_watch.h"
#include "ui/theme.h"
#include "ui/working_folder.h"

namespace quarnel {

namespace {

const QString VERSION = "v0.5";

// Every value from the settings is cut where a line quotes it, so a line that names every
// required key with its value stays under half of this. This bounds the rest, since the window
// lays a line out on the GUI thread and a line of a megabyte would hold it for minutes.
constexpr std::size_t MAX_LINE_CHARACTERS = 4000;

// The width of text the log asks for: its first lines, and an address of a few levels, fit on
// one line each.
constexpr int LOG_TEXT_WIDTH = 260;

// The settings the window starts from, the file made from the defaults when there is none. A
// file it cannot use is left alone, so the window still comes up and says why; the file changes
// only when the user applies. A file that holds an object keeps its own keys, with defaults only
// where a required one is missing or unusable; anything else starts on the defaults.
Settings load_startup_settings() {
  try {
    std::vector<std::string> repeated_keys;
    const Config record = load_config(nullptr, &repeated_keys);
    return settings_from_record(record, repeated_keys);
  } catch (const SettingsFolderError& e) {
    return unreadable_settings(e.what(), true);
  } catch (const ConfigError& e) {
    return unreadable_settings(e.what());
  }
}

// The log asks for 260 of text across (its frame and scroll bar come on top) by 220, but gives
// way to the end: on a small or scaled screen the window shrinks at the log's expense, never
// below what the form needs.
class LogView : public QPlainTextEdit {
 public:
  QSize sizeHint() const override {
    return {LOG_TEXT_WIDTH + 2 * frameWidth() + verticalScrollBar()->sizeHint().width(), 220};
  }
  QSize minimumSizeHint() const override { return {120, 60}; }
};

QString log_tag_for(const std::string& text, bool error) {
  if (error) return "error";
  const QString upper = QString::fromStdString(text).toUpper();
  if (upper.contains("NEXT")) return "next";
  if (upper.contains("PREV")) return "prev";
  return "default";
}

}  // namespace

OSCQuarnelApp::OSCQuarnelApp(std::unique_ptr<KeyHook> hook)
    : log_queue_(std::make_shared<LogQueue>()),
      settings_(std::make_shared<PublishedSettings>(load_startup_settings())),
      listener_(log_function(), std::move(hook), open_osc_sender, settings_, realtime_kit_grant()) {
  log_queue_->window = this;
  setWindowTitle(QString::fromUtf8("OSC Quarnel \u2014 ") + VERSION);
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) apply_dark_theme(*app);

  // Each column gets what its panel asks for, and the two share any width beyond that equally:
  // stretch factors would split the whole width equally, and cut the log below its width.
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);

  version_label = new QLabel(VERSION);
  version_label->setStyleSheet("color: #666666;");
  place(grid, version_label, 0, 1, {10, 5, 5}, Qt::AlignTop | Qt::AlignRight);

  settings_form = new SettingsForm(
      settings_, [this](const std::string& text, bool error) { log(text, error); },
      listener_.resolver());
  settings_form->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  place(grid, settings_form, 1, 0, {12, 12, 12});
  connect(settings_form, &SettingsForm::standing_problem, this,
          &OSCQuarnelApp::set_standing_problem);

  auto* log_panel = new QFrame;
  log_panel->setObjectName("panel");
  log_panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* log_grid = new QGridLayout(log_panel);
  log_grid->setContentsMargins(0, 0, 0, 0);
  log_grid->setSpacing(0);
  log_grid->setRowStretch(1, 1);
  place(log_grid, new QLabel("Log"), 0, 0, {10, 10, 2}, Qt::AlignLeft);
  logbox = new LogView;
  logbox->setAccessibleName("Log");  // what screen readers announce it by
  // The log only grows: an undo history of every line would too.
  logbox->setUndoRedoEnabled(false);
  // A day of key repeats must not grow the window without bound.
  logbox->setMaximumBlockCount(MAX_LOG_LINES);
  // The record of what happened: it can be selected and copied, never typed over.
  logbox->setReadOnly(true);
  logbox->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  place(log_grid, logbox, 1, 0, {10, 0, 10});
  _init_log_tags();
  status_label = new QLabel("Stato: Inizializzazione...");
  place(log_grid, status_label, 2, 0, {10, 0, 10}, Qt::AlignLeft);
  place(grid, log_panel, 1, 1, {12, 12, 12});

  settings_form->load_values();
  settings_form->log_notices(true);
  // The record follows the file, as presses do, also when another program changes it, and the
  // file's folder when it goes away and comes back.
  auto* folder =
      new WorkingFolder([this](const std::string& text, bool error) { log(text, error); }, this);
  settings_form->follow_folder(folder);
  auto* watch = new SettingsWatch(this);
  connect(watch, &SettingsWatch::changed, settings_form, &SettingsForm::reload_from_file);
  connect(watch, &SettingsWatch::folder_changed, folder, &WorkingFolder::in_place);
  connect(folder, &WorkingFolder::returned, watch, &SettingsWatch::watch_again);
  connect(folder, &WorkingFolder::gone_changed, this, &OSCQuarnelApp::set_folder_gone);

  watermark = new LinkLabel("Made for you by Vornimal", QUrl(OSC_QUARNEL_MAKER_URL));
  watermark->setStyleSheet("color: #777777;");
  place(grid, watermark, 3, 0, {12, 0, 10}, Qt::AlignLeft);

  grid->activate();
  QTimer::singleShot(150, this, &OSCQuarnelApp::fit_to_screen);

  listener_.start();
}

OSCQuarnelApp::~OSCQuarnelApp() {
  {
    std::lock_guard lock(log_queue_->mutex);
    log_queue_->window = nullptr;
  }
  listener_.stop();
}

void OSCQuarnelApp::showEvent(QShowEvent* event) {
  // The X11 and Windows hooks tell of each key whether it went into this window, by the focus
  // the system had when it delivered the key (under X11 heard in the same stream as the keys).
  // The native window exists by now and is not mapped yet: it cannot have the focus before this.
  const QString platform = QGuiApplication::platformName();
  if (platform == "xcb" || platform == "windows") listener_.set_own_window(winId());
  QWidget::showEvent(event);
}

void OSCQuarnelApp::changeEvent(QEvent* event) {
  // A key typed into the form is no cue: the slide show does not get it. This decides only for
  // a hook that cannot tell where a key went, and arms the one line that says so.
  if (event->type() == QEvent::ActivationChange) listener_.set_window_active(isActiveWindow());
  QWidget::changeEvent(event);
}

OSCQuarnelApp::LogLine OSCQuarnelApp::make_log_line(const std::string& text, bool error) {
  const std::string cut = shown(text, MAX_LINE_CHARACTERS);
  return {"[" + QTime::currentTime().toString("HH:mm:ss") + "] " + (error ? "ERRORE: " : "") +
              QString::fromStdString(cut) + "\n",
          log_tag_for(cut, error), error};
}

LogFn OSCQuarnelApp::log_function() {
  return [queue = log_queue_](const std::string& text, bool error) {
    LogLine line = make_log_line(text, error);
    std::lock_guard lock(queue->mutex);
    if (queue->window) queue->window->queue_log_line(std::move(line));
  };
}

void OSCQuarnelApp::log(const std::string& text, bool error) {
  LogLine line = make_log_line(text, error);
  if (QThread::currentThread() == thread()) {
    show_log_line(line);
    return;
  }
  std::lock_guard lock(log_queue_->mutex);
  queue_log_line(std::move(line));
}

void OSCQuarnelApp::queue_log_line(LogLine line) {
  // One wake-up for a run of lines: the GUI thread takes all that have queued up, in order.
  const bool wake = log_queue_->lines.empty();
  log_queue_->lines.push_back(std::move(line));
  if (wake) QMetaObject::invokeMethod(this, "show_queued_log_lines", Qt::QueuedConnection);
}

void OSCQuarnelApp::show_queued_log_lines() {
  std::vector<LogLine> lines;
  {
    std::lock_guard lock(log_queue_->mutex);
    lines.swap(log_queue_->lines);
  }
  for (const LogLine& line : lines) show_log_line(line);
}

void OSCQuarnelApp::show_log_line(const LogLine& line) {
  _append_log(line.text, line.tag);
  last_line_error_ = line.error;
  show_status();
}

void OSCQuarnelApp::set_standing_problem(bool standing) {
  standing_problem_ = standing;
  if (last_line_error_) show_status();
}

void OSCQuarnelApp::set_folder_gone(bool gone) {
  folder_gone_ = gone;
  if (last_line_error_) show_status();
}

void OSCQuarnelApp::show_status() {
  // An event that went well does not make a setting that never works go away, nor a destination
  // that misses its cues: "Stato: OK" beside a backup that gets nothing would be the costliest
  // thing the window could say.
  const bool error =
      *last_line_error_ || standing_problem_ || folder_gone_ || listener_.destination_failing();
  status_label->setText(error ? "Stato: ERRORE" : "Stato: OK");
}

void OSCQuarnelApp::fit_to_screen() {
  // A window minimised already stays so: a window manager takes a resize of an iconic window as
  // a reason to map it again, and gives it the keyboard that the slides had.
  if (isMinimized()) return;
  // Never beyond the screen, where "Applica", Test and the status line would be out of reach:
  // the content's size, less what the window manager's frame and the panels take; the form
  // scrolls when that is less than it asks for.
  const QRect available = screen()->availableGeometry();
  const QSize frame = frameGeometry().size() - size();
  resize(sizeHint().boundedTo(available.size() - frame).expandedTo(minimumSizeHint()));
  const QSize outer = size() + frame;
  const QPoint inside(
      std::clamp(pos().x(), available.left(),
                 std::max(available.left(), available.left() + available.width() - outer.width())),
      std::clamp(pos().y(), available.top(),
                 std::max(available.top(), available.top() + available.height() - outer.height())));
  if (inside != pos()) move(inside);
}

void OSCQuarnelApp::_init_log_tags() {
  for (const auto& [tag, colour] :
       {std::pair{"next", "#008000"}, std::pair{"prev", "#FFD700"}, std::pair{"error", "#FF0000"},
        std::pair{"default", "#FFFFFF"}}) {
    QTextCharFormat format;
    format.setForeground(QColor(colour));
    log_tags_[tag] = format;
  }
  _log_insert_target = logbox;
}

void OSCQuarnelApp::_append_log(const QString& line, const QString& tag) {
  auto format = log_tags_.find(tag);
  // An unknown tag still shows the line, uncoloured.
  const QTextCharFormat chosen = format != log_tags_.end() ? format->second : QTextCharFormat();
  // The line's newline goes in front of it, as a new block: Qt repaints only a block added at
  // the very end, but the whole view for text that ends in a newline, at every press.
  QString text = line;
  if (text.endsWith('\n')) text.chop(1);
  // A separate cursor leaves the user's own selection in the log alone. Moved inside the edit
  // block, it does not lay out the last line to learn its x, which nothing here needs.
  QTextCursor end(_log_insert_target->document());
  end.beginEditBlock();
  end.movePosition(QTextCursor::End);
  if (!_log_insert_target->document()->isEmpty()) end.insertBlock(QTextBlockFormat(), chosen);
  end.insertText(text, chosen);
  end.endEditBlock();
  logbox->verticalScrollBar()->setValue(logbox->verticalScrollBar()->maximum());
}

}  // namespace quarnel
