#include "tests/support/osc_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <lo/lo.h>
#include <cstring>
#include <stdexcept>

#include "tests/support/listening.h"

namespace quarnel::testing {

namespace {

// The next datagram on `socket`, stamped with the kernel's arrival time where it gave one.
std::optional<Datagram> read_datagram(int socket, std::chrono::milliseconds timeout) {
  pollfd readable{socket, POLLIN, 0};
  if (poll(&readable, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
  Datagram datagram;
  datagram.bytes.resize(65536);
  iovec buffer{datagram.bytes.data(), datagram.bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr message{};
  message.msg_iov = &buffer;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t size = recvmsg(socket, &message, 0);
  if (size < 0) return std::nullopt;
  datagram.bytes.resize(static_cast<std::size_t>(size));
  datagram.arrived = std::chrono::system_clock::now();
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS) {
      timespec stamp;
      std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
      datagram.arrived = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
    }
  }
  return datagram;
}

// The kernel switches arrival stamps on for the whole system from a work queue, a moment after
// the first socket asks; until then it stamps a datagram as it is read, and a 1 and its 0 read
// together would seem to have come together. A second socket that asks for stamps and sends to
// itself shows when they are on: its datagram is stamped before the send returned. They stay on
// while the receiver's socket asks for them; the receiver's own datagrams are left alone.
void wait_for_arrival_stamps() {
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  if (probe < 0) return;
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof self;
  const int on = 1;
  if (bind(probe, reinterpret_cast<sockaddr*>(&self), sizeof self) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&self), &length) == 0 &&
      setsockopt(probe, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0) {
    eventually(
        [&] {
          sendto(probe, "", 0, 0, reinterpret_cast<const sockaddr*>(&self), sizeof self);
          const auto sent = std::chrono::system_clock::now();
          const std::optional<Datagram> own = read_datagram(probe, std::chrono::seconds(1));
          return own && own->arrived <= sent;
        },
        std::chrono::seconds(5));
  }
  close(probe);
}

}  // namespace

UDPReceiver::UDPReceiver(int port, const char* host) : socket_(socket(AF_INET, SOCK_DGRAM, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, host, &address.sin_addr) != 1 || socket_ < 0 ||
      bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error(std::string("cannot bind a UDP receiver on ") + host + ":" +
                             std::to_string(port));
  socklen_t length = sizeof address;
  getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The kernel's own arrival time: a test may read the socket long after the datagram came.
  const int on = 1;
  setsockopt(socket_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  wait_for_arrival_stamps();
}

UDPReceiver::~UDPReceiver() {
  if (socket_ >= 0) close(socket_);
}

std::optional<Datagram> UDPReceiver::receive(std::chrono::milliseconds timeout) {
  return read_datagram(socket_, timeout);
}

DatagramCollector::DatagramCollector(UDPReceiver& receiver)
    : reader_([this, &receiver] {
        while (!done_) {
          auto datagram = receiver.receive(std::chrono::milliseconds(20));
          if (!datagram) continue;
          std::lock_guard lock(mutex_);
          datagrams_.push_back(std::move(*datagram));
          last_ = std::chrono::steady_clock::now();
        }
      }) {}

DatagramCollector::~DatagramCollector() {
  done_ = true;
  reader_.join();
}

std::vector<Datagram> DatagramCollector::when_quiet(std::chrono::milliseconds quiet) {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (std::chrono::steady_clock::now() - last_ >= quiet) return datagrams_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

OSCMessage decode(const Datagram& datagram) {
  auto* data = const_cast<std::uint8_t*>(datagram.bytes.data());
  int result = 0;
  lo_message message = lo_message_deserialise(data, datagram.bytes.size(), &result);
  if (!message) return {};
  OSCMessage decoded{lo_get_path(data, static_cast<ssize_t>(datagram.bytes.size())),
                     lo_message_get_types(message),
                     {}};
  lo_arg** arguments = lo_message_get_argv(message);
  for (std::size_t i = 0; i < decoded.types.size(); ++i) {
    if (decoded.types[i] == LO_INT32) decoded.values.push_back(arguments[i]->i);
    if (decoded.types[i] == LO_FLOAT) decoded.floats.push_back(arguments[i]->f);
  }
  lo_message_free(message);
  return decoded;
}

std::vector<Datagram> receive_datagrams(UDPReceiver& receiver, std::size_t count,
                                        std::chrono::milliseconds deadline) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + deadline;
  std::vector<Datagram> datagrams;
  while (datagrams.size() < count) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) break;
    auto datagram = receiver.receive(left);
    if (!datagram) break;
    datagrams.push_back(std::move(*datagram));
  }
  while (auto more = receiver.receive(std::chrono::milliseconds(0)))
    datagrams.push_back(std::move(*more));
  return datagrams;
}

std::vector<OSCMessage> decode(const std::vector<Datagram>& datagrams) {
  std::vector<OSCMessage> messages;
  for (const Datagram& datagram : datagrams) messages.push_back(decode(datagram));
  return messages;
}

std::vector<OSCMessage> receive_count(UDPReceiver& receiver, std::size_t count,
                                      std::chrono::milliseconds deadline) {
  return decode(receive_datagrams(receiver, count, deadline));
}

std::vector<OSCMessage> receive_arrived(UDPReceiver& receiver) {
  std::vector<OSCMessage> messages;
  while (auto datagram = receiver.receive(std::chrono::milliseconds(0)))
    messages.push_back(decode(*datagram));
  return messages;
}

}  // namespace quarnel::testing
