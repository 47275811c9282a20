#include "core/osc_sender.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/key_listener.h"
#include "tests/support/osc_receiver.h"
#include "tests/support/temp_dir.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using testing::OSCMessage;
using testing::UDPReceiver;

TEST(OSCSender, DefaultNextMessageIsExactlyTwentyBytesOnTheWire) {
  UDPReceiver receiver;
  OSCSender("127.0.0.1", receiver.port()).send("/slide/next", 1);
  auto datagram = receiver.receive(1s);
  ASSERT_TRUE(datagram);
  const std::vector<std::uint8_t> expected = {'/', 's', 'l', 'i', 'd', 'e', '/', 'n', 'e', 'x',
                                              't', 0,   ',', 'i', 0,   0,   0,   0,   0,   1};
  EXPECT_EQ(datagram->bytes, expected);
}

TEST(OSCSender, MessagesDecodeThroughLibloWithPaddingAndSign) {
  UDPReceiver receiver;
  OSCSender sender("localhost", receiver.port());  // a host name, resolved to 127.0.0.1
  sender.send("/cue", 0);
  sender.send("/a/longer/address", -2);
  auto first = receiver.receive(1s);
  auto second = receiver.receive(1s);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->bytes.size(), 16u);  // "/cue" pads to 8 bytes
  EXPECT_EQ(testing::decode(*first), (OSCMessage{"/cue", "i", {0}}));
  EXPECT_EQ(testing::decode(*second), (OSCMessage{"/a/longer/address", "i", {-2}}));
}

TEST(OSCSender, RefusesDestinationsItCannotReachFaithfully) {
  struct {
    const char* host;
    int port;
    const char* reason;
  } refused[] = {{"127.0.0.1", 70000, "70000"},
                 {"127.0.0.1", 65536, "65536"},
                 {"127.0.0.1", -5, "-5"},
                 {"127.0.0.1", 0, "fuori intervallo"},
                 {"", 9000, "vuoto"}};
  for (const auto& [host, port, reason] : refused) {
    try {
      OSCSender sender(host, port);
      ADD_FAILURE() << host << ":" << port << " was accepted";
    } catch (const OSCError& e) {
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }
  EXPECT_NO_THROW(OSCSender("127.0.0.1", 65535));
}

TEST(OSCSender, UnknownHostFailsAtSendWithTheSystemsReason) {
  OSCSender sender("no-such-host.invalid", 9000);
  try {
    sender.send("/slide/next", 1);
    FAIL() << "send to an unknown host reported success";
  } catch (const OSCError& e) {
    EXPECT_GT(std::string(e.what()).size(), 5u);
  }
}

TEST(OSCSender, PressWithPortBeyondRangeNeverReachesTheWrappedPort) {
  // liblo on its own would send port 70000 to 70000 mod 65536.
  std::optional<UDPReceiver> wrapped;
  try {
    wrapped.emplace(70000 % 65536);
  } catch (const std::exception&) {
    GTEST_SKIP() << "port 4464 is in use here";
  }
  testing::TempWorkDir dir;
  Config cfg = DEFAULT_CONFIG;
  cfg["port"] = 70000;
  save_config(cfg);
  const LogFn log = [](const std::string&, bool) {};
  HostResolver resolver(log);
  on_press(Key::right, log, open_osc_sender, resolver);
  EXPECT_FALSE(wrapped->receive(150ms));
}

}  // namespace
}  // namespace quarnel
