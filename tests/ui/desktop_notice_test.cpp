// A failed sync told without a terminal: to a real notification server on
// a session bus of the test's own, or, with none, in a box that stops
// nothing.
#include "ui/desktop_notice.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <memory>

namespace ui {
namespace {

const QString kSummary = QStringLiteral("Синхронизация с адресной книгой не удалась");
const QString kBody = QStringLiteral("http://127.0.0.1:1/: пароль не принят (HTTP 401)");

// A session bus of the test's own, and its address.
class DesktopNoticeTest : public testing::Test {
 protected:
  void SetUp() override {
    bus_daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
    ASSERT_TRUE(bus_daemon_.waitForStarted()) << "dbus-daemon did not start";
    ASSERT_TRUE(bus_daemon_.waitForReadyRead(10000)) << "dbus-daemon said no address";
    address_ = QString::fromUtf8(bus_daemon_.readLine().trimmed());
    bus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(address_, QStringLiteral("notice-test")));
    ASSERT_TRUE(bus_->isConnected()) << address_.toStdString();
  }
  void TearDown() override {
    QDBusConnection::disconnectFromBus(QStringLiteral("notice-test"));
    for (QProcess* process : {&server_, &bus_daemon_}) {
      process->kill();
      process->waitForFinished();
    }
  }

  // Starts the notification server on the bus.
  void StartServer() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    server_.setProcessEnvironment(env);
    server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server_.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(NOTIFICATION_SERVER)});
    ASSERT_TRUE(server_.waitForStarted()) << "python3 did not start";
    ASSERT_EQ(NextLine(), "ready") << "the notification server did not start";
  }

  // The server's next whole line (a line may come in more than one
  // write), without its end; empty where none came within ten seconds.
  QByteArray NextLine() {
    QDeadlineTimer deadline(10000);
    while (!server_.canReadLine() && server_.state() != QProcess::NotRunning &&
           !deadline.hasExpired()) {
      server_.waitForReadyRead(100);
    }
    return server_.canReadLine() ? server_.readLine().trimmed() : QByteArray();
  }

  // The next notification the server was sent; nothing, with a failure
  // that says why, where none came within ten seconds.
  QJsonObject Sent() {
    const QByteArray line = NextLine();
    const QJsonDocument sent = QJsonDocument::fromJson(line);
    if (!sent.isObject()) {
      ADD_FAILURE() << "the server sent \"" << line.toStdString() << "\"; it is "
                    << (server_.state() == QProcess::Running ? "running" : "not running")
                    << " (exit status " << server_.exitCode() << "), the bus "
                    << (bus_daemon_.state() == QProcess::Running ? "running" : "not running");
    }
    return sent.object();
  }

  QWidget window_;
  QProcess bus_daemon_;
  QProcess server_;
  QString address_;
  std::unique_ptr<QDBusConnection> bus_;
};

TEST_F(DesktopNoticeTest, GoesToTheNotificationServerWithTheProgramsNameAndIcon) {
  StartServer();
  QGuiApplication::setDesktopFileName(QStringLiteral("localhost.phonebook.PhoneBook"));
  DesktopNotice notice(&window_, *bus_);
  notice.Tell(kSummary, kBody);
  const QJsonObject sent = Sent();
  const auto field = [&sent](const char* name) {
    return sent[QLatin1String(name)].toString().toStdString();
  };
  EXPECT_EQ(field("app"), "Персональный телефонный справочник");
  EXPECT_EQ(field("icon"), "phonebook");
  EXPECT_EQ(field("summary"), kSummary.toStdString());
  EXPECT_EQ(field("body"), kBody.toStdString());
  EXPECT_EQ(sent[QStringLiteral("hints")][QStringLiteral("desktop-entry")].toString().toStdString(),
            "localhost.phonebook.PhoneBook");
  // The server's answer comes back: no box besides.
  QTest::qWait(300);
  EXPECT_EQ(notice.Box(), nullptr);
}

// A session with no notification server (a bare window manager), and one
// with no session bus at all: a box, which the window goes on beside; a
// later word replaces it.
TEST_F(DesktopNoticeTest, WithNoServerABoxThatStopsNothing) {
  QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                       QStringLiteral("no-bus"));
  ASSERT_FALSE(none.isConnected());
  for (const QDBusConnection& bus : {*bus_, none}) {
    window_.show();
    DesktopNotice notice(&window_, bus);
    notice.Tell(kSummary, kBody);
    ASSERT_TRUE(QTest::qWaitFor([&notice] { return notice.Box() != nullptr; }, 10000));
    QMessageBox* box = notice.Box();
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(box->text().toStdString(), kSummary.toStdString());
    EXPECT_EQ(box->informativeText().toStdString(), kBody.toStdString());

    notice.Tell(kSummary, QStringLiteral("второе"));
    ASSERT_TRUE(QTest::qWaitFor([&notice, box] { return notice.Box() != box; }, 10000));
    int shown = 0;
    for (const QMessageBox* up : window_.findChildren<QMessageBox*>()) shown += up->isVisible();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(notice.Box()->informativeText().toStdString(), "второе");
    notice.Box()->close();
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

}  // namespace
}  // namespace ui
