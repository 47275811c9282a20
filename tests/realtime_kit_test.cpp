// RealtimeKit as the window asks it, against a stand-in for the service on a private bus that
// the program takes for the system bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QProcess>
#include <atomic>
#include <future>
#include <optional>
#include <string>

#include "ui/realtime_kit.h"

namespace quarnel {

// Answers MakeThreadRealtime as told, and remembers what it was asked.
class FakeRealtimeKit : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.RealtimeKit1")

 public:
  QString refusal;  // empty: grant
  std::optional<std::pair<qulonglong, uint>> asked;

 public slots:
  void MakeThreadRealtime(qulonglong thread, uint priority) {
    asked = {thread, priority};
    if (!refusal.isEmpty()) sendErrorReply("org.freedesktop.DBus.Error.AccessDenied", refusal);
  }
};

namespace {

using namespace std::chrono_literals;

// A bus daemon of our own, living as long as the test suite.
class PrivateBus : public ::testing::Environment {
 public:
  static inline QString address;

  void SetUp() override {
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000)) return;
    address = QString::fromUtf8(daemon_.readLine()).trimmed();
    // Read once, at the first use of the system bus in this process.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
  }
  void TearDown() override {
    daemon_.kill();
    daemon_.waitForFinished();
  }

 private:
  QProcess daemon_;
};

class RealtimeKitRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (PrivateBus::address.isEmpty()) GTEST_SKIP() << "dbus-daemon could not be started";
  }

  // Asks from a thread of its own, as the press threads do, while this thread serves the
  // stand-in's calls.
  std::string ask(std::int64_t thread_id, int priority) {
    auto answer =
        std::async(std::launch::async, [&] { return realtime_kit_grant()(thread_id, priority); });
    while (answer.wait_for(1ms) != std::future_status::ready)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return answer.get();
  }

  void serve() {
    service_ = QDBusConnection::connectToBus(PrivateBus::address, "fake-realtime-kit");
    ASSERT_TRUE(service_.registerObject("/org/freedesktop/RealtimeKit1", &kit,
                                        QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service_.registerService("org.freedesktop.RealtimeKit1"));
  }

  void TearDown() override {
    if (!service_.isConnected()) return;
    service_.unregisterService("org.freedesktop.RealtimeKit1");
    service_.unregisterObject("/org/freedesktop/RealtimeKit1");
    QDBusConnection::disconnectFromBus("fake-realtime-kit");
  }

  FakeRealtimeKit kit;

 private:
  QDBusConnection service_{""};
};

TEST_F(RealtimeKitRequest, AsksForTheThreadAndPriorityAndReportsTheGrant) {
  serve();
  EXPECT_EQ(ask(4242, 1), "");
  ASSERT_TRUE(kit.asked);
  EXPECT_EQ(kit.asked->first, 4242u);
  EXPECT_EQ(kit.asked->second, 1u);
}

TEST_F(RealtimeKitRequest, ARefusalComesBackInTheServicesWords) {
  serve();
  kit.refusal = "Operation not permitted";
  EXPECT_EQ(ask(gettid(), 1), "RealtimeKit: Operation not permitted");
}

TEST_F(RealtimeKitRequest, NoServiceIsARefusalNotAWait) {
  const std::string refusal = ask(gettid(), 1);
  EXPECT_TRUE(refusal.starts_with("RealtimeKit: ")) << refusal;
  EXPECT_GT(refusal.size(), std::string("RealtimeKit: ").size());
}

const auto* const private_bus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

}  // namespace
}  // namespace quarnel

#include "realtime_kit_test.moc"
