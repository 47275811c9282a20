#include "tests/support/accessible_text.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <functional>
#include <utility>
#include <vector>

namespace quarnel::testing {

namespace {

const QString ACCESSIBLE = "org.a11y.atspi.Accessible";

// An object on the accessibility bus: the bus name of its program and its path.
using Reference = std::pair<QString, QString>;

QDBusConnection accessibility_bus() {
  static const QDBusConnection bus = [] {
    QDBusMessage ask = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                      "org.a11y.Bus", "GetAddress");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(ask);
    const QString address =
        reply.arguments().isEmpty() ? QString() : reply.arguments().first().toString();
    return QDBusConnection::connectToBus(address, "quarnel-accessibility");
  }();
  return bus;
}

QList<QVariant> call(const Reference& object, const QString& interface, const QString& method,
                     const QList<QVariant>& arguments = {}) {
  QDBusMessage message =
      QDBusMessage::createMethodCall(object.first, object.second, interface, method);
  message.setArguments(arguments);
  const QDBusMessage reply = accessibility_bus().call(message, QDBus::Block, 2000);
  return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments() : QList<QVariant>();
}

std::vector<Reference> children_of(const Reference& object) {
  std::vector<Reference> children;
  const QList<QVariant> reply = call(object, ACCESSIBLE, "GetChildren");
  if (reply.isEmpty()) return children;
  const QDBusArgument list = reply.first().value<QDBusArgument>();
  list.beginArray();
  while (!list.atEnd()) {
    QString bus;
    QDBusObjectPath path;
    list.beginStructure();
    list >> bus >> path;
    list.endStructure();
    children.emplace_back(bus, path.path());
  }
  list.endArray();
  return children;
}

QString name_of(const Reference& object) {
  const QList<QVariant> reply =
      call(object, "org.freedesktop.DBus.Properties", "Get", {ACCESSIBLE, "Name"});
  return reply.isEmpty() ? QString() : reply.first().value<QDBusVariant>().variant().toString();
}

// The application object the program registered, found among the registry's children by the
// process behind its bus name.
std::optional<Reference> application_of(pid_t pid) {
  const Reference registry{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
  for (const Reference& application : children_of(registry)) {
    const QList<QVariant> owner =
        call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
             "GetConnectionUnixProcessID", {application.first});
    if (!owner.isEmpty() && owner.first().toUInt() == static_cast<unsigned>(pid))
      return application;
  }
  return std::nullopt;
}

// Visits the program's objects depth first until `visit` returns true.
void walk(pid_t pid, const std::function<bool(const Reference&, const QString&)>& visit) {
  const std::optional<Reference> application = application_of(pid);
  if (!application) return;
  std::vector<Reference> pending{*application};
  while (!pending.empty()) {
    const Reference object = pending.back();
    pending.pop_back();
    if (visit(object, name_of(object))) return;
    std::vector<Reference> children = children_of(object);
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
}

bool has_role(const Reference& object, const QString& role) {
  if (role.isEmpty()) return true;
  const QList<QVariant> reply = call(object, ACCESSIBLE, "GetRoleName");
  return !reply.isEmpty() && reply.first().toString() == role;
}

}  // namespace

QStringList AccessibleProgram::names() const {
  QStringList names;
  walk(pid_, [&](const Reference&, const QString& name) {
    names << name;
    return false;
  });
  return names;
}

std::optional<QString> AccessibleProgram::text_of(const QString& name) const {
  std::optional<QString> text;
  walk(pid_, [&](const Reference& object, const QString& object_name) {
    if (object_name != name || !has_role(object, "text")) return false;  // not its label
    const QList<QVariant> reply = call(object, "org.a11y.atspi.Text", "GetText", {0, -1});
    if (!reply.isEmpty()) text = reply.first().toString();
    return true;
  });
  return text;
}

QStringList AccessibleProgram::log_lines() const {
  QStringList lines;
  for (const QString& line : text_of("Log").value_or(QString()).split('\n', Qt::SkipEmptyParts))
    lines.append(line.mid(11));
  return lines;
}

QStringList AccessibleProgram::log_lines_starting(const QString& start) const {
  QStringList lines = log_lines();
  lines.removeIf([&](const QString& line) { return !line.startsWith(start); });
  return lines;
}

std::vector<std::string> AccessibleProgram::log_texts(const QString& start) const {
  std::vector<std::string> texts;
  for (const QString& line : log_lines_starting(start)) texts.push_back(line.toStdString());
  return texts;
}

std::optional<QRect> AccessibleProgram::extents_of(const QString& name, const QString& role) const {
  std::optional<QRect> extents;
  walk(pid_, [&](const Reference& object, const QString& object_name) {
    if (object_name != name || !has_role(object, role)) return false;
    constexpr unsigned SCREEN_COORDINATES = 0;
    const QList<QVariant> reply =
        call(object, "org.a11y.atspi.Component", "GetExtents", {SCREEN_COORDINATES});
    if (reply.isEmpty()) return false;
    const QDBusArgument box = reply.first().value<QDBusArgument>();
    int x = 0, y = 0, width = 0, height = 0;
    box.beginStructure();
    box >> x >> y >> width >> height;
    box.endStructure();
    extents = QRect(x, y, width, height);
    return true;
  });
  return extents;
}

}  // namespace quarnel::testing
