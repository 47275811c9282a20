#include <QDBusConnection>
#include <QDBusMessage>

#include "ui/realtime_kit.h"

namespace quarnel {

namespace {

// Long enough for a busy system bus, short enough not to hold up the hook's start much.
constexpr int REPLY_TIMEOUT_MS = 2000;

std::string request(std::int64_t thread_id, int priority) {
  // The service checks the thread against the caller's process and asks that RLIMIT_RTTIME be
  // set, which the core has done before asking.
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected())
    return "RealtimeKit: bus di sistema non raggiungibile (" +
           bus.lastError().message().toStdString() + ")";
  QDBusMessage call = QDBusMessage::createMethodCall(
      "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
      "org.freedesktop.RealtimeKit1", "MakeThreadRealtime");
  call << static_cast<qulonglong>(thread_id) << static_cast<uint>(priority);
  const QDBusMessage reply = bus.call(call, QDBus::Block, REPLY_TIMEOUT_MS);
  if (reply.type() == QDBusMessage::ErrorMessage)
    return "RealtimeKit: " + reply.errorMessage().toStdString();
  return {};
}

}  // namespace

RealtimeGrant realtime_kit_grant() { return request; }

}  // namespace quarnel
