#include "tests/support/osc_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <lo/lo.h>
#include <cstring>
#include <stdexcept>

namespace quarnel::testing {

UDPReceiver::UDPReceiver(int port) : socket_(socket(AF_INET, SOCK_DGRAM, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot bind a UDP receiver on 127.0.0.1:" + std::to_string(port));
  socklen_t length = sizeof address;
  getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The kernel's own arrival time: a test may read the socket long after the datagram came.
  const int on = 1;
  setsockopt(socket_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

UDPReceiver::~UDPReceiver() {
  if (socket_ >= 0) close(socket_);
}

std::optional<Datagram> UDPReceiver::receive(std::chrono::milliseconds timeout) {
  pollfd readable{socket_, POLLIN, 0};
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
  const ssize_t size = recvmsg(socket_, &message, 0);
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

OSCMessage decode(const Datagram& datagram) {
  auto* data = const_cast<std::uint8_t*>(datagram.bytes.data());
  int result = 0;
  lo_message message = lo_message_deserialise(data, datagram.bytes.size(), &result);
  if (!message) return {};
  OSCMessage decoded{lo_get_path(data, static_cast<ssize_t>(datagram.bytes.size())),
                     lo_message_get_types(message),
                     {}};
  lo_arg** arguments = lo_message_get_argv(message);
  for (std::size_t i = 0; i < decoded.types.size(); ++i)
    if (decoded.types[i] == LO_INT32) decoded.values.push_back(arguments[i]->i);
  lo_message_free(message);
  return decoded;
}

std::vector<OSCMessage> receive_count(UDPReceiver& receiver, std::size_t count,
                                      std::chrono::milliseconds deadline) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + deadline;
  std::vector<OSCMessage> messages;
  while (messages.size() < count) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) break;
    auto datagram = receiver.receive(left);
    if (!datagram) break;
    messages.push_back(decode(*datagram));
  }
  for (auto& more : receive_arrived(receiver)) messages.push_back(std::move(more));
  return messages;
}

std::vector<OSCMessage> receive_arrived(UDPReceiver& receiver) {
  std::vector<OSCMessage> messages;
  while (auto datagram = receiver.receive(std::chrono::milliseconds(0)))
    messages.push_back(decode(*datagram));
  return messages;
}

}  // namespace quarnel::testing
