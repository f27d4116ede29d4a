// A real Radicale for a test: started on a free loopback port with a user
// "alice" (password "secret") and her address book "book", stopped at the
// end.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTcpSocket>
#include <QThread>

namespace phonebook::testing {

inline int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// Runs a command to its end; its exit status.
inline int RunToEnd(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(30000);
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

class Radicale {
 public:
  static bool Installed() {
    return !QStandardPaths::findExecutable(QStringLiteral("radicale")).isEmpty();
  }

  // Starts it with its files in `folder`; whether it is up with alice's book.
  bool Start(const QString& folder) {
    QFile users(folder + QStringLiteral("/users"));
    if (!users.open(QIODevice::WriteOnly) || users.write("alice:secret\n") < 0) return false;
    users.close();
    port_ = FreePort();
    server_.start(
        QStringLiteral("radicale"),
        {QStringLiteral("--server-hosts"), QStringLiteral("127.0.0.1:%1").arg(port_),
         QStringLiteral("--storage-filesystem-folder"), folder + QStringLiteral("/storage"),
         QStringLiteral("--auth-type"), QStringLiteral("htpasswd"),
         QStringLiteral("--auth-htpasswd-filename"), folder + QStringLiteral("/users"),
         QStringLiteral("--auth-htpasswd-encryption"), QStringLiteral("plain"),
         QStringLiteral("--rights-type"), QStringLiteral("owner_only")});
    for (QDeadlineTimer up(20000); !up.hasExpired(); QThread::msleep(100)) {
      QTcpSocket probe;
      probe.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port_));
      if (probe.waitForConnected(200)) break;
    }
    return MakeBook(BookUrl());
  }

  ~Radicale() {
    server_.kill();
    server_.waitForFinished();
  }

  int Port() const { return port_; }
  QString ServerUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }
  QString BookUrl() const { return ServerUrl() + QStringLiteral("alice/book/"); }

  // Makes an address book at `url` on the server, as alice.
  static bool MakeBook(const QString& url) {
    return RunToEnd(
               QStringLiteral("curl"),
               {QStringLiteral("-sf"), QStringLiteral("-u"), QStringLiteral("alice:secret"),
                QStringLiteral("-X"), QStringLiteral("MKCOL"), url, QStringLiteral("-H"),
                QStringLiteral("Content-Type: application/xml"), QStringLiteral("--data-binary"),
                QStringLiteral(
                    "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:mkcol xmlns:D=\"DAV:\" "
                    "xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:set><D:prop>"
                    "<D:resourcetype><D:collection/><C:addressbook/></D:resourcetype>"
                    "</D:prop></D:set></D:mkcol>")}) == 0;
  }

 private:
  QProcess server_;
  int port_ = 0;
};

}  // namespace phonebook::testing
