#include "ui/desktop_notice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QVariantMap>
#include <utility>

#include "ui/message_boxes.h"

namespace ui {
namespace {

// The desktop's notification server (the Desktop Notifications
// Specification), and the name this program is listed under there.
const char kService[] = "org.freedesktop.Notifications";
const char kPath[] = "/org/freedesktop/Notifications";
const char kProgramName[] = "Персональный телефонный справочник";
// The icon's name in the icon theme, as installed.
const char kIconName[] = "phonebook";

}  // namespace

DesktopNotice::DesktopNotice(QWidget* window, QDBusConnection bus)
    : QObject(window), window_(window), bus_(std::move(bus)) {}

void DesktopNotice::Tell(const QString& summary, const QString& body) {
  if (!bus_.isConnected()) return ShowBox(summary, body);
  QDBusMessage notify =
      QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                     QLatin1String(kService), QStringLiteral("Notify"));
  const QVariantMap hints{
      {QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName()},
      {QStringLiteral("urgency"), QVariant::fromValue(uchar{1})},  // normal
  };
  notify << QString::fromUtf8(kProgramName) << uint{0} << QString::fromLatin1(kIconName) << summary
         << body << QStringList() << hints << int{-1};
  // Asked without waiting: the window goes on meanwhile, and a bus with
  // no server answers with an error at once.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(notify), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, summary, body](QDBusPendingCallWatcher* answered) {
            answered->deleteLater();
            if (QDBusPendingReply<uint>(*answered).isError()) ShowBox(summary, body);
          });
}

void DesktopNotice::ShowBox(const QString& summary, const QString& body) {
  if (box_ != nullptr) box_->close();
  box_ =
      new QMessageBox(QMessageBox::Warning, ApplicationTitle(), summary, QMessageBox::Ok, window_);
  box_->setInformativeText(body);
  box_->setWindowModality(Qt::NonModal);
  box_->setAttribute(Qt::WA_DeleteOnClose);
  box_->show();
}

}  // namespace ui
