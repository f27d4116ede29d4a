#include "ui/desktop_notice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QVariantMap>
#include <optional>
#include <utility>

#include "reports/outside_text.h"
#include "ui/message_boxes.h"
#include "ui/placement.h"

namespace ui {
namespace {

// The desktop's notification server on the session bus, and the name this
// program is listed under there.
const char kService[] = "org.freedesktop.Notifications";
const char kPath[] = "/org/freedesktop/Notifications";
const char kProgramName[] = "Персональный телефонный справочник";
// The icon's name in the icon theme, as installed.
const char kIconName[] = "phonebook";

}  // namespace

DesktopNotice::DesktopNotice(QWidget* window) : QObject(window), window_(window) {}

DesktopNotice::DesktopNotice(QWidget* window, QDBusConnection bus)
    : QObject(window), window_(window), bus_(std::move(bus)) {}

void DesktopNotice::Tell(const QString& summary, const QString& body) {
  if (!bus_) bus_ = QDBusConnection::sessionBus();
  if (!bus_->isConnected()) return ShowBox(summary, body);
  // A server that reads markup in the body is sent it escaped; one that
  // does not shows it as it is. Asked without waiting, as the word is.
  const QDBusMessage capabilities =
      QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                     QLatin1String(kService), QStringLiteral("GetCapabilities"));
  auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(capabilities), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, summary, body](QDBusPendingCallWatcher* answered) {
            answered->deleteLater();
            const QDBusPendingReply<QStringList> reply(*answered);
            if (reply.isError()) return ShowBox(summary, body);
            Notify(summary,
                   reply.value().contains(QStringLiteral("body-markup"))
                       ? reports::ForNotification(body)
                       : body,
                   body);
          });
}

void DesktopNotice::Notify(const QString& summary, const QString& sent_body, const QString& body) {
  QDBusMessage notify =
      QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                     QLatin1String(kService), QStringLiteral("Notify"));
  const QVariantMap hints{
      {QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName()},
      {QStringLiteral("urgency"), QVariant::fromValue(uchar{1})},  // normal
  };
  notify << QString::fromUtf8(kProgramName) << uint{0} << QString::fromLatin1(kIconName) << summary
         << sent_body << QStringList() << hints << int{-1};
  // Asked without waiting: the window goes on meanwhile, and a bus with
  // no server answers with an error at once.
  auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(notify), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, summary, body](QDBusPendingCallWatcher* answered) {
            answered->deleteLater();
            if (QDBusPendingReply<uint>(*answered).isError()) {
              ShowBox(summary, body);
            } else {
              emit Told();
            }
          });
}

void DesktopNotice::ShowBox(const QString& summary, const QString& body) {
  if (box_ != nullptr) box_->close();
  box_ =
      new QMessageBox(QMessageBox::Warning, ApplicationTitle(), summary, QMessageBox::Ok, window_);
  box_->setInformativeText(body);
  ShowAsPlainText(*box_);
  box_->setWindowModality(Qt::NonModal);
  box_->setAttribute(Qt::WA_DeleteOnClose);
  // About something the user did not just do: the keys being typed go on
  // into the window, not into the box, and a Return does not close it
  // unread.
  box_->setAttribute(Qt::WA_ShowWithoutActivating);
  // Beside the window, which goes on taking entries.
  PlaceBesideTheWindow(*box_, *window_);
  box_->show();
  emit Told();
}

}  // namespace ui
