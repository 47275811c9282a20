#include "core/net/osc_sender.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <oscpack/osc/OscOutboundPacketStream.h>

#include <cerrno>
#include <memory>
#include <variant>

#include "core/error_text.h"
#include "core/net/ipv4_lookup.h"
#include "core/settings/port.h"
#include "core/shown_text.h"

namespace quarnel {

namespace {

#ifdef _WIN32
using Socket = SOCKET;
const Socket NO_SOCKET = INVALID_SOCKET;
int last_socket_error() { return WSAGetLastError(); }
std::string socket_error_text(int error) {
  return windows_error_text(static_cast<unsigned long>(error));
}
// Windows reports a closed port on a connected UDP socket as a reset connection.
bool means_port_closed(int error) { return error == WSAECONNRESET || error == WSAECONNREFUSED; }
bool means_try_again(int error) { return error == WSAEWOULDBLOCK; }
int poll_socket(pollfd* fds, int timeout_ms) { return WSAPoll(fds, 1, timeout_ms); }
void stop_blocking(Socket s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
}
void close_socket(Socket s) { closesocket(s); }
#else
using Socket = int;
const Socket NO_SOCKET = -1;
int last_socket_error() { return errno; }
std::string socket_error_text(int error) {
  errno = error;
  return errno_text();
}
bool means_port_closed(int error) { return error == ECONNREFUSED; }
bool means_try_again(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}
int poll_socket(pollfd* fds, int timeout_ms) { return ::poll(fds, 1, timeout_ms); }
void stop_blocking(Socket s) { ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK); }
void close_socket(Socket s) { ::close(s); }
#endif

sockaddr_in destination_for(std::uint32_t address, int port) {
  if (auto problem = port_range_problem(port)) throw OSCError(*problem);
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(static_cast<std::uint16_t>(port));
  destination.sin_addr.s_addr = address;
  return destination;
}

Socket open_udp_socket() {
#ifdef _WIN32
  start_winsock();
#endif
  const Socket s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s == NO_SOCKET) throw OSCError(socket_error_text(last_socket_error()));
  return s;
}

// One OSC message as the bytes of one datagram: the address and the type tag (",i", ",f", or ","
// alone for no argument) as strings padded with zeros to a multiple of four bytes, then the
// argument in network byte order.
std::vector<char> datagram_for(const std::string& address, OSCArgument argument) {
  const auto padded = [](std::size_t length) { return (length + 4) & ~std::size_t{3}; };
  const bool none = std::holds_alternative<std::monostate>(argument);
  std::vector<char> bytes(padded(address.size()) + padded(none ? 1 : 2) + (none ? 0 : 4));
  osc::OutboundPacketStream stream(bytes.data(), bytes.size());
  stream << osc::BeginMessage(address.c_str());
  if (const auto* value = std::get_if<std::int32_t>(&argument))
    stream << *value;
  else if (const auto* real = std::get_if<float>(&argument))
    stream << *real;
  stream << osc::EndMessage;
  bytes.resize(stream.Size());
  return bytes;
}

}  // namespace

OSCSender::OSCSender(std::uint32_t address, int port) {
  const sockaddr_in destination = destination_for(address, port);
  address_ = destination.sin_addr.s_addr;
  port_ = destination.sin_port;
  socket_ = static_cast<std::intptr_t>(open_udp_socket());
}

OSCSender::~OSCSender() { close_socket(static_cast<Socket>(socket_)); }

void OSCSender::send(const std::string& address, OSCArgument argument) {
  const std::vector<char> datagram = datagram_for(address, argument);
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_addr.s_addr = address_;
  destination.sin_port = port_;
  if (::sendto(static_cast<Socket>(socket_), datagram.data(), static_cast<int>(datagram.size()), 0,
               reinterpret_cast<const sockaddr*>(&destination), sizeof destination) < 0)
    throw OSCError(socket_error_text(last_socket_error()));
}

ConnectedOSCSender::ConnectedOSCSender(std::uint32_t address, int port) {
  const sockaddr_in destination = destination_for(address, port);
  const Socket s = open_udp_socket();
  if (::connect(s, reinterpret_cast<const sockaddr*>(&destination), sizeof destination) != 0) {
    const int error = last_socket_error();
    close_socket(s);
    throw OSCError(socket_error_text(error));
  }
  socket_ = static_cast<std::intptr_t>(s);
}

ConnectedOSCSender::~ConnectedOSCSender() { close_socket(static_cast<Socket>(socket_)); }

bool ConnectedOSCSender::send_once(const std::vector<char>& datagram) {
  const auto sent =
      ::send(static_cast<Socket>(socket_), datagram.data(), static_cast<int>(datagram.size()), 0);
  if (sent >= 0) return true;
  const int error = last_socket_error();
  if (means_port_closed(error)) return false;
  throw OSCError(socket_error_text(error));
}

void ConnectedOSCSender::send(const std::string& address, OSCArgument argument) {
  const std::vector<char> datagram = datagram_for(address, argument);
  // The report earned by an earlier datagram fails this send without sending it; reading the
  // report clears it, so the second try goes out.
  if (send_once(datagram)) return;
  refused_ = true;
  if (!send_once(datagram))
    throw OSCError(socket_error_text(
#ifdef _WIN32
        WSAECONNRESET
#else
        ECONNREFUSED
#endif
        ));
}

bool ConnectedOSCSender::port_closed(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // The sends are done; a read below must never wait (see there).
  stop_blocking(static_cast<Socket>(socket_));
  while (!refused_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd watched{};
    watched.fd = static_cast<Socket>(socket_);
    watched.events = POLLIN;
    if (poll_socket(&watched, static_cast<int>(left.count())) <= 0) continue;
    // The report arrives as the socket's pending error. Linux and Windows hand it to the next
    // read; wine only to SO_ERROR, with a poll that says "error" and a read that would wait for
    // a datagram. So the error is asked for first, then a read, which never waits. A datagram
    // the destination sent back is read and ignored.
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(static_cast<Socket>(socket_), SOL_SOCKET, SO_ERROR,
                 reinterpret_cast<char*>(&error), &size);
    char reply[512];
    if (error == 0) {
      if (::recv(static_cast<Socket>(socket_), reply, sizeof reply, 0) >= 0) continue;
      error = last_socket_error();
    }
    if (means_port_closed(error))
      refused_ = true;
    else if (!means_try_again(error))
      throw OSCError(socket_error_text(error));  // a router's "host unreachable", say
  }
  return refused_;
}

SendFn open_osc_sender(std::uint32_t address, int port) {
  // Shared, because a std::function must be copyable and the sender is not.
  auto sender = std::make_shared<OSCSender>(address, port);
  return [sender](const std::string& address, OSCArgument argument) {
    sender->send(address, argument);
  };
}

}  // namespace quarnel
