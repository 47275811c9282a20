// The built program sending to a main and further destinations, one of them by a name that a
// slow name server on loopback answers a second late: the others never wait for it. The log is
// read as a screen reader reads it. Run on a private Xvfb with a session bus of its own
// (dbus-run-session).
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/config.h"
#include "tests/e2e/running_program.h"
#include "tests/e2e/slow_name_server.h"
#include "tests/support/accessible_text.h"
#include "tests/support/focused_window.h"
#include "tests/support/listening.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/settings_for.h"
#include "tests/support/temp_dir.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::eventually;
using testing::Messages;
using testing::NEXT_0;
using testing::NEXT_1;

// The press path costs a few milliseconds; waiting for this name server would cost a second. A
// sanitized build is several times slower on every step, yet still far from that wait.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr milliseconds PROMPT = 500ms;
#else
constexpr milliseconds PROMPT = 100ms;
#endif

std::string on_loopback(const testing::UDPReceiver& receiver) {
  return "127.0.0.1:" + std::to_string(receiver.port());
}

class FurtherDestinations : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testing::SlowNameServer::unavailable())
      GTEST_SKIP() << "needs a private name server: " << *why;
  }

  // The program on settings aimed at `main` with `also_send_to`, asking the slow name server,
  // once its hook listens.
  void start(const std::vector<std::string>& also_send_to, std::chrono::milliseconds delay) {
    server.emplace(delay, dir.path());
    testing::save_settings_for(main, [&](Config& c) { c["also_send_to"] = also_send_to; });
    std::vector<std::string> command{"env", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"};
    for (const std::string& part : server->wrapper()) command.push_back(part);
    program.emplace(dir.path(), "console.txt", command);
    ASSERT_NE(program->wait_for_window(), 0u);
    accessible.emplace(program->pid());
    focused.take_focus();
    ASSERT_TRUE(program->wait_until_listening()) << "the program's hook never listened";
  }

  std::vector<std::string> log_lines() const { return accessible->log_texts(); }
  long lines_starting(const std::string& start) const {
    return accessible->log_lines_starting(QString::fromStdString(start)).size();
  }

  bool status_is(const char* status) const {
    return accessible->names().contains(QString("Stato: ") + status);
  }

  // The red lines of the window's log.
  std::vector<std::string> red_lines() const { return accessible->log_texts("ERRORE: "); }

  // Right Arrow, and how long its 1 took to reach `receiver`; none when it never came.
  static std::optional<milliseconds> one_after(std::chrono::system_clock::time_point pressed,
                                               testing::UDPReceiver& receiver) {
    const std::optional<testing::Datagram> one = receiver.receive(testing::MESSAGE_DEADLINE);
    if (!one) return std::nullopt;
    EXPECT_EQ(testing::decode(*one), NEXT_1);
    const std::optional<testing::Datagram> zero = receiver.receive(testing::MESSAGE_DEADLINE);
    EXPECT_TRUE(zero && testing::decode(*zero) == NEXT_0);
    return std::chrono::duration_cast<milliseconds>(one->arrived - pressed);
  }

  // Presses Right until `named`, a destination given by name, hears its cue, taking what
  // `others` got from those presses. The server's answer sent is not yet the program's answer
  // taken: the program takes it on a lookup thread of ordinary priority, which a busy machine can
  // hold up past a press on the real-time threads; that press misses `named`, as it should.
  bool press_until_heard(testing::UDPReceiver& named,
                         std::initializer_list<testing::UDPReceiver*> others) {
    for (int press = 0; press < 20; ++press) {
      testing::press_key(program->display(), XK_Right);
      for (testing::UDPReceiver* other : others) testing::receive_count(*other, 2);
      if (!testing::receive_count(named, 2, 1s).empty()) return true;
    }
    return false;
  }

  testing::TempWorkDir dir;
  testing::UDPReceiver main, backup, lights;
  testing::FocusedWindow focused;
  std::optional<testing::SlowNameServer> server;
  std::optional<testing::RunningProgram> program;
  std::optional<testing::AccessibleProgram> accessible;
};

// The lighting console joins by name while the show runs. Until its address is known it misses
// its cues, said in one red line; the main and the backup machine get every cue at once.
TEST_F(FurtherDestinations, ANameStillBeingLookedUpCostsTheOthersNothing) {
  start({on_loopback(backup)}, 1000ms);
  EXPECT_TRUE(server->queries().empty());  // numeric destinations ask no name server

  const std::string LIGHTS = "luci.quarnel.test:" + std::to_string(lights.port());
  const long reloads = lines_starting("Impostazioni ricaricate");
  testing::save_settings_for(main, [&](Config& c) {
    c["also_send_to"] = {on_loopback(backup), LIGHTS};
  });
  ASSERT_TRUE(eventually([&] { return lines_starting("Impostazioni ricaricate") > reloads; }))
      << "the window never took the new file in";
  for (int press = 0; press < 3; ++press) {
    const auto pressed = std::chrono::system_clock::now();
    testing::press_key(program->display(), XK_Right);
    for (testing::UDPReceiver* receiver : {&main, &backup}) {
      const std::optional<milliseconds> latency = one_after(pressed, *receiver);
      ASSERT_TRUE(latency) << "press " << press + 1 << " sent nothing";
      EXPECT_LT(*latency, PROMPT) << "press " << press + 1;
    }
  }
  // Unless a busy machine took a second over the three presses, they all came before the answer.
  if (server->answers().empty()) {
    EXPECT_TRUE(testing::receive_arrived(lights).empty());
  }

  ASSERT_TRUE(server->wait_for_answers(1, 10s)) << "the name server never answered";
  testing::receive_arrived(lights);  // what reached it meanwhile left with the others' cues
  ASSERT_TRUE(press_until_heard(lights, {&main, &backup})) << "the answered name got no cue";
  testing::press_key(program->display(), XK_Right);
  for (testing::UDPReceiver* receiver : {&main, &backup, &lights})
    EXPECT_EQ(testing::receive_count(*receiver, 2), (Messages{NEXT_1, NEXT_0}));

  const std::string missed = "ERRORE: Pressione NEXT non inviata a " + LIGHTS +
                             ": l'indirizzo non è ancora noto (ricerca in corso)";
  EXPECT_TRUE(eventually([&] { return !red_lines().empty(); }));
  EXPECT_EQ(red_lines(), std::vector<std::string>{missed});
  testing::close_and_expect_clean_exit(*program);
}

// A backup whose name never resolves gets no cue: said in red, and the status stays on ERRORE
// over every press that goes well to the main machine, not back to OK at the next "Invio".
TEST_F(FurtherDestinations, ABackupThatNeverResolvesKeepsTheStatusOnError) {
  const std::string BACKUP = "dead.quarnel.test:" + std::to_string(backup.port());
  start({BACKUP}, 0ms);
  EXPECT_TRUE(eventually(
      [&] { return lines_starting("ERRORE: Risoluzione di dead.quarnel.test") > 0; }, 30s))
      << ::testing::PrintToString(log_lines());
  for (int press = 1; press <= 3; ++press) {
    testing::press_key(program->display(), XK_Right);
    EXPECT_EQ(testing::receive_count(main, 2), (Messages{NEXT_1, NEXT_0})) << "press " << press;
    EXPECT_TRUE(eventually([&] { return lines_starting("Invio NEXT") == press; }));
    EXPECT_TRUE(status_is("ERRORE")) << "press " << press;
  }
  EXPECT_TRUE(testing::receive_arrived(backup).empty());
  testing::close_and_expect_clean_exit(*program);
}

// The main machine written twice, once by its address and once by a name that resolves to it:
// its receiver gets each cue once, and one red line names both spellings.
TEST_F(FurtherDestinations, TwoSpellingsOfOneReceiverGetEachCueOnce) {
  const std::string SAME = "regia.quarnel.test:" + std::to_string(main.port());
  start({SAME}, 0ms);
  ASSERT_TRUE(server->wait_for_answers(1, 10s)) << "the name server never answered";
  const std::string same = "ERRORE: Altre destinazioni: " + SAME + " e " + on_loopback(main) +
                           " sono lo stesso ricevitore";
  // A press before the program has taken the name's answer misses the name and reaches the
  // receiver by its address (see press_until_heard); one after it tells the spellings apart.
  // Either way each press reaches it once.
  int presses = 0;
  const auto press_once = [&] {
    testing::press_key(program->display(), XK_Right);
    ++presses;
    EXPECT_EQ(testing::receive_count(main, 2), (Messages{NEXT_1, NEXT_0})) << "press " << presses;
    EXPECT_TRUE(eventually([&] { return lines_starting("Invio NEXT") == presses; }));
  };
  while (presses < 20 && lines_starting(same) == 0) press_once();
  ASSERT_TRUE(eventually([&] { return lines_starting(same) > 0; }))
      << ::testing::PrintToString(log_lines());
  press_once();  // and the line is said once, not at every press
  EXPECT_EQ(lines_starting(same), 1) << ::testing::PrintToString(log_lines());
  testing::close_and_expect_clean_exit(*program);
}

// One name its server never answers, beside a live one: each is looked up on its own, so the live
// one has its address, and its cues, at once.
TEST_F(FurtherDestinations, ANameServerThatNeverAnswersOneNameCostsAnotherNameNothing) {
  const std::string DEAD = "dead.quarnel.test:9001";
  const std::string LIVE = "luci.quarnel.test:" + std::to_string(lights.port());
  start({DEAD, LIVE}, 0ms);
  ASSERT_TRUE(server->wait_for_answers(1, 5s)) << "the live name was never answered";
  EXPECT_EQ(server->answers(), std::vector<std::string>{"luci.quarnel.test"});
  ASSERT_TRUE(press_until_heard(lights, {&main})) << "the live name got no cue";
  testing::press_key(program->display(), XK_Right);
  EXPECT_EQ(testing::receive_count(lights, 2), (Messages{NEXT_1, NEXT_0}));
  testing::close_and_expect_clean_exit(*program);
}

}  // namespace
}  // namespace quarnel
