// RealtimeKit as the window asks it, against a stand-in for the service on a private bus that
// the program takes for the system bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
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

// A bus daemon of our own, living as long as the test suite. Started with fork and exec, not
// QProcess: QProcess starts a child in this process's memory, where the thread checker's
// interceptors run in the child and leave its records of this process wrong from then on.
class PrivateBus : public ::testing::Environment {
 public:
  static inline QString address;

  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("quarnel-bus-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    const std::filesystem::path output = folder_ / "address.txt";
    // Its socket in the test's own folder: the daemon is killed and cannot remove it itself.
    daemon_.emplace(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address",
                                 "--address=unix:dir=" + folder_.string()},
        folder_, output);
    // The address is printed once the daemon listens.
    std::string line;
    for (int tries = 0; tries < 500 && !line.starts_with("unix:"); ++tries) {
      std::this_thread::sleep_for(10ms);
      std::ifstream printed(output);
      std::getline(printed, line);
    }
    if (!line.starts_with("unix:")) return;
    address = QString::fromStdString(line);
    // Read once, at the first use of the system bus in this process.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
  }
  void TearDown() override {
    daemon_.reset();  // killed
    std::filesystem::remove_all(folder_);
  }

 private:
  std::filesystem::path folder_;
  std::optional<testing::ChildProcess> daemon_;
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
