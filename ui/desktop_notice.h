// A word to the user that needs no answer and must not stop the window: a
// desktop notification, with the program's name and icon, where a
// notification server runs on the session bus; else a box beside the
// window that waits for nobody.
#pragma once

#include <QDBusConnection>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class QWidget;

namespace ui {

class DesktopNotice : public QObject {
  Q_OBJECT

 public:
  // The box, where one is shown, goes beside `window`; the notification to
  // the server on the session bus, reached only once there is something
  // to tell, or on `bus`.
  explicit DesktopNotice(QWidget* window);
  DesktopNotice(QWidget* window, QDBusConnection bus);

  // Tells `summary` (a line) and `body`, both plain text, which may come
  // from outside. A box still up from before is replaced.
  void Tell(const QString& summary, const QString& body);

  // The box shown where no notification server took the word; none
  // otherwise, and once it is closed.
  QMessageBox* Box() const { return box_; }

 signals:
  // A word was told: the server's answer to it handled, by a box where the
  // server did not take it.
  void Told();

 private:
  // Sends the notification, with `sent_body` (the body as the server reads
  // it); the box shows `body` where the server does not take it.
  void Notify(const QString& summary, const QString& sent_body, const QString& body);
  void ShowBox(const QString& summary, const QString& body);

  QWidget* window_;
  std::optional<QDBusConnection> bus_;
  QPointer<QMessageBox> box_;
};

}  // namespace ui
