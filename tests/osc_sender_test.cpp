#include "core/net/osc_sender.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <lo/lo.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>
#include <variant>

#include "core/press/key_listener.h"
#include "core/settings/host_syntax.h"
#include "tests/support/osc_receiver.h"

namespace quarnel {
namespace {

using namespace std::chrono_literals;
using testing::OSCMessage;
using testing::UDPReceiver;

const std::uint32_t LOOPBACK = *ipv4_address("127.0.0.1");

TEST(OSCSender, DefaultNextMessageIsExactlyTwentyBytesOnTheWire) {
  UDPReceiver receiver;
  OSCSender(LOOPBACK, receiver.port()).send("/slide/next", 1);
  auto datagram = receiver.receive(1s);
  ASSERT_TRUE(datagram);
  const std::vector<std::uint8_t> expected = {'/', 's', 'l', 'i', 'd', 'e', '/', 'n', 'e', 'x',
                                              't', 0,   ',', 'i', 0,   0,   0,   0,   0,   1};
  EXPECT_EQ(datagram->bytes, expected);
}

TEST(OSCSender, MessagesDecodeThroughLibloWithPaddingAndSign) {
  UDPReceiver receiver;
  OSCSender sender(LOOPBACK, receiver.port());
  sender.send("/cue", 0);
  sender.send("/a/longer/address", -2);
  auto first = receiver.receive(1s);
  auto second = receiver.receive(1s);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->bytes.size(), 16u);  // "/cue" pads to 8 bytes
  EXPECT_EQ(testing::decode(*first), (OSCMessage{"/cue", "i", {0}}));
  EXPECT_EQ(testing::decode(*second), (OSCMessage{"/a/longer/address", "i", {-2}}));
}

TEST(OSCSender, RefusesPortsItCannotReachFaithfully) {
  struct {
    int port;
    const char* reason;
  } refused[] = {{70000, "70000"}, {65536, "65536"}, {-5, "-5"}, {0, "fuori intervallo"}};
  for (const auto& [port, reason] : refused) {
    try {
      OSCSender sender(LOOPBACK, port);
      ADD_FAILURE() << port << " was accepted";
    } catch (const OSCError& e) {
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }
  EXPECT_NO_THROW(OSCSender(LOOPBACK, 65535));
}

// The same message as liblo serialises it: a second implementation of OSC, the one the
// program sent with before oscpack.
std::vector<std::uint8_t> liblo_bytes(const std::string& address, OSCArgument argument) {
  std::unique_ptr<std::remove_pointer_t<lo_message>, decltype(&lo_message_free)> message(
      lo_message_new(), lo_message_free);
  if (const auto* value = std::get_if<std::int32_t>(&argument))
    lo_message_add_int32(message.get(), *value);
  else if (const auto* real = std::get_if<float>(&argument))
    lo_message_add_float(message.get(), *real);
  std::size_t size = lo_message_length(message.get(), address.c_str());
  std::vector<std::uint8_t> bytes(size);
  lo_message_serialise(message.get(), address.c_str(), bytes.data(), &size);
  return bytes;
}

std::string kind_of(const OSCArgument& argument) {
  return std::holds_alternative<std::int32_t>(argument) ? "int"
         : std::holds_alternative<float>(argument)      ? "float"
                                                        : "none";
}

TEST(OSCSender, DatagramsAreByteForByteWhatLibloSends) {
  const std::string padding_edges[] = {"", "/", "/ab", "/abc", "/abcd", "/abcdefg"};
  struct Case {
    std::string address;
    OSCArgument argument;
  };
  std::vector<Case> cases = {{"/slide/next", 1},
                             {"/slide/prev", 0},
                             {"no/slash", -1},
                             {"/caffè/ü", 42},
                             {"/cue/" + std::string(240, 'x'), 7},
                             {"/min", std::numeric_limits<std::int32_t>::min()},
                             {"/max", std::numeric_limits<std::int32_t>::max()},
                             {"/eos/key/go_0", 1.0F},
                             {"/eos/key/go_0", 0.0F},
                             {"/fader", -2.5F},
                             {"/tiny", std::numeric_limits<float>::denorm_min()},
                             {"/go", std::monostate{}},
                             {"/location/1/0/0/press", std::monostate{}}};
  // Every kind at every padding of its address: the type tag pads too ("," alone to four).
  for (const std::string& address : padding_edges)
    for (const OSCArgument argument :
         {OSCArgument(258), OSCArgument(0.5F), OSCArgument(std::monostate{})})
      cases.push_back({address, argument});
  UDPReceiver receiver;
  OSCSender sender(LOOPBACK, receiver.port());
  for (const auto& [address, argument] : cases) {
    sender.send(address, argument);
    const auto datagram = receiver.receive(1s);
    ASSERT_TRUE(datagram) << address;
    EXPECT_EQ(datagram->bytes, liblo_bytes(address, argument))
        << address << " " << kind_of(argument);
  }
}

// What a receiver's decoder reads: liblo's, which the suites take as a second opinion.
TEST(OSCSender, EachKindDecodesAsItsOwnTypeTag) {
  UDPReceiver receiver;
  OSCSender sender(LOOPBACK, receiver.port());
  sender.send("/go", std::monostate{});
  sender.send("/eos/key/go_0", 1.0F);
  sender.send("/eos/key/go_0", 0.0F);
  const std::vector<OSCMessage> expected{
      {"/go", "", {}}, {"/eos/key/go_0", "f", {}, {1.0F}}, {"/eos/key/go_0", "f", {}, {0.0F}}};
  const std::vector<testing::Datagram> datagrams = testing::receive_datagrams(receiver, 3);
  EXPECT_EQ(testing::decode(datagrams), expected);
  ASSERT_EQ(datagrams.size(), 3U);
  // The address alone: "/go" padded to four bytes, then "," padded to four.
  EXPECT_EQ(datagrams[0].bytes, (std::vector<std::uint8_t>{'/', 'g', 'o', 0, ',', 0, 0, 0}));
  // 1.0 is 0x3f800000, in network byte order.
  const std::vector<std::uint8_t> one(datagrams[1].bytes.end() - 4, datagrams[1].bytes.end());
  EXPECT_EQ(one, (std::vector<std::uint8_t>{0x3f, 0x80, 0, 0}));
}

TEST(OSCSender, PressWithPortBeyondRangeNeverReachesTheWrappedPort) {
  // liblo on its own would send port 70000 to 70000 mod 65536.
  std::optional<UDPReceiver> wrapped;
  try {
    wrapped.emplace(70000 % 65536);
  } catch (const std::exception&) {
    GTEST_SKIP() << "port 4464 is in use here";
  }
  Config cfg = DEFAULT_CONFIG;
  cfg["port"] = 70000;
  PublishedSettings settings(settings_from_record(cfg));
  const LogFn log = [](const std::string&, bool) {};
  HostResolver resolver(log);
  PressHandler handler(log, open_osc_sender, resolver, settings);
  handler.handle(Key::right);
  EXPECT_FALSE(handler.pulse_due());
  EXPECT_FALSE(wrapped->receive(150ms));
}

// A port on loopback that was free a moment ago: nothing receives there.
int closed_port() {
  std::optional<UDPReceiver> taken;
  taken.emplace();
  const int port = taken->port();
  taken.reset();
  return port;
}

TEST(ConnectedOSCSender, SendsTheSameBytesAsThePressesSender) {
  UDPReceiver receiver;
  ConnectedOSCSender connected(LOOPBACK, receiver.port());
  connected.send("/slide/next", 1);
  connected.send("/caffè", -2);
  OSCSender(LOOPBACK, receiver.port()).send("/slide/next", 1);
  auto first = receiver.receive(1s), second = receiver.receive(1s), third = receiver.receive(1s);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->bytes, third->bytes);
  EXPECT_EQ(testing::decode(*second), (OSCMessage{"/caffè", "i", {-2}}));
}

// Nothing listens: the destination's answer is heard, and the pair still goes out whole.
TEST(ConnectedOSCSender, HearsThatThePortIsClosed) {
  ConnectedOSCSender sender(LOOPBACK, closed_port());
  sender.send("/slide/next", 1);
  std::this_thread::sleep_for(50ms);  // the Test's own pause between its two messages
  EXPECT_NO_THROW(sender.send("/slide/prev", 1));
  EXPECT_TRUE(sender.port_closed(250ms));
}

TEST(ConnectedOSCSender, HearsItAlsoAfterASingleMessage) {
  ConnectedOSCSender sender(LOOPBACK, closed_port());
  sender.send("/slide/next", 1);
  EXPECT_TRUE(sender.port_closed(250ms));
}

TEST(ConnectedOSCSender, SaysNothingWhenAProgramReceives) {
  UDPReceiver receiver;
  ConnectedOSCSender sender(LOOPBACK, receiver.port());
  sender.send("/slide/next", 1);
  sender.send("/slide/prev", 1);
  EXPECT_FALSE(sender.port_closed(250ms));
  EXPECT_EQ(testing::receive_count(receiver, 2),
            (std::vector<OSCMessage>{{"/slide/next", "i", {1}}, {"/slide/prev", "i", {1}}}));
}

// In a network namespace of its own a process has a loopback without an address: 127.0.0.1
// cannot be reached at all, which is an error, not a closed port. Run in a child, since the
// namespace is the process's for good; skipped where namespaces are not permitted.
TEST(ConnectedOSCSender, UnreachableHostIsAnErrorWithTheSystemsReason) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    std::string outcome;
    if (::unshare(CLONE_NEWNET) != 0) {
      outcome = std::string("skip: ") + std::strerror(errno);
    } else {
      try {
        ConnectedOSCSender sender(LOOPBACK, 9000);
        sender.send("/slide/next", 1);
        outcome = sender.port_closed(250ms) ? "port closed" : "sent";
      } catch (const OSCError& e) {
        outcome = std::string("error: ") + e.what();
      }
    }
    if (::write(report[1], outcome.data(), outcome.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(report[1]);
  std::string outcome;
  char buffer[256];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, n);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (outcome.starts_with("skip: ")) GTEST_SKIP() << "no network namespace: " << outcome;
  EXPECT_EQ(outcome, "error: " + std::string(std::strerror(ENETUNREACH)));
}

}  // namespace
}  // namespace quarnel
