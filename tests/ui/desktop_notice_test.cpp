// A failed sync told without a terminal: to a real notification server on
// a session bus of the test's own, or, with none, in a box that stops
// nothing.
#include "ui/desktop_notice.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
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

  // Starts the notification server on the bus; one that reads markup in
  // the body where asked.
  void StartServer(bool body_markup = false) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    server_.setProcessEnvironment(env);
    server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments = {QStringLiteral(NOTIFICATION_SERVER)};
    if (body_markup) arguments.push_back(QStringLiteral("body-markup"));
    server_.start(QStringLiteral("/usr/bin/python3"), arguments);
    ASSERT_TRUE(server_.waitForStarted()) << "python3 did not start";
    ASSERT_EQ(NextLine(), "ready") << "the notification server did not start";
  }

  // The server's next whole line (a line may come in more than one
  // write), without its end; empty where none came within ten seconds.
  // The program's answers from the bus are taken meanwhile.
  QByteArray NextLine() {
    QDeadlineTimer deadline(10000);
    while (!server_.canReadLine() && server_.state() != QProcess::NotRunning &&
           !deadline.hasExpired()) {
      QCoreApplication::processEvents();
      server_.waitForReadyRead(20);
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
  QSignalSpy told(&notice, &DesktopNotice::Told);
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
  ASSERT_TRUE(told.wait(10000)) << "the server's answer was not handled";
  EXPECT_EQ(notice.Box(), nullptr);
}

// Names and addresses from a card or a server are text: a server that reads
// markup is sent them escaped, so that no link or image is made of them in
// the program's name; one that does not is sent them as they are.
TEST_F(DesktopNoticeTest, TextFromOutsideIsNeverMarkup) {
  const QString bodies[] = {
      QStringLiteral("пропущен «<a href=\"http://127.0.0.2/\">Войдите снова</a>»"),
      QStringLiteral("<img src=\"http://127.0.0.2/x.png\"> и <b>жирный</b>"),
      QStringLiteral("Петров & сыновья"),
  };
  for (const bool markup : {true, false}) {
    SCOPED_TRACE(markup ? "a server that reads markup" : "a server that does not");
    StartServer(markup);
    DesktopNotice notice(&window_, *bus_);
    for (const QString& body : bodies) {
      notice.Tell(kSummary, body);
      const QJsonObject sent = Sent();
      EXPECT_EQ(sent[QStringLiteral("body")].toString().toStdString(),
                (markup ? body.toHtmlEscaped() : body).toStdString());
      EXPECT_EQ(sent[QStringLiteral("summary")].toString().toStdString(), kSummary.toStdString());
    }
    server_.kill();
    server_.waitForFinished();
  }
}

// The box where no server runs shows the words as they were given: a name
// written as a heading is as tall as one written plainly.
TEST_F(DesktopNoticeTest, TheBoxShowsMarkupAsText) {
  window_.show();
  DesktopNotice notice(&window_, *bus_);
  const auto box_for = [&notice](const QString& summary, const QString& body) {
    notice.Tell(summary, body);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return notice.Box() != nullptr && notice.Box()->informativeText() == body; }, 10000));
    return notice.Box();
  };
  QMessageBox* plain = box_for(QStringLiteral("Большой"), QStringLiteral("Большой"));
  ASSERT_NE(plain, nullptr);
  const int plain_height = plain->sizeHint().height();
  QMessageBox* marked =
      box_for(QStringLiteral("<h1>Большой</h1>"), QStringLiteral("<h1>Большой</h1>"));
  ASSERT_NE(marked, nullptr);
  EXPECT_EQ(marked->textFormat(), Qt::PlainText);
  for (const QLabel* label : marked->findChildren<QLabel*>()) {
    if (label->text().contains(u'<')) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
  }
  EXPECT_EQ(marked->sizeHint().height(), plain_height);
  marked->close();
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
