#include "app/window_sync.h"

#include <QApplication>
#include <utility>

#include "ui/message_boxes.h"

namespace app {
namespace {

// A background sync that failed, with why.
const char kSyncFailed[] = QT_TRANSLATE_NOOP("app::WindowSync", "Синхронизация не удалась: %1");
// The notification of a failed sync that needs the user, above why.
const char kSyncNeedsYou[] =
    QT_TRANSLATE_NOOP("app::WindowSync", "Синхронизация с адресной книгой не удалась");

QString Tr(const char* source) { return QCoreApplication::translate("app::WindowSync", source); }

}  // namespace

std::chrono::milliseconds WindowSync::Interval() {
  bool number = false;
  const int seconds = qEnvironmentVariableIntValue("PHONEBOOK_SYNC_EVERY", &number);
  if (!number || seconds <= 0) return kEvery;
  return std::chrono::seconds(seconds);
}

WindowSync::WindowSync(TfMain& window, std::chrono::milliseconds every)
    // The book grows by the sync only while no dialog is up: the search
    // reads it on a thread of its own.
    : sync_(new carddav::BackgroundSync(
          window.File(), PhoneBook, [] { return QApplication::activeModalWidget() == nullptr; },
          this)),
      notice_(&window),
      interval_(every) {
  connect(sync_, &carddav::BackgroundSync::EntriesReceived, &window,
          qOverload<>(&TfMain::RefreshPhoneList));
  // Every failed sync is told on standard error and tried again at the
  // next occasion; one that needs the user is told to the desktop too,
  // once (a laptop is often offline: a server out of reach only after
  // long).
  connect(sync_, &carddav::BackgroundSync::Finished, this,
          [](const exchange::Outcome& outcome, bool asked) {
            if (outcome.status == 0 || asked) return;
            ui::StandardErrorReports reports;
            for (const QString& problem : outcome.problems) {
              reports.Error(Tr(kSyncFailed).arg(problem));
            }
          });
  connect(sync_, &carddav::BackgroundSync::FailureToTell, this,
          [this](const QString& text) { notice_.Tell(Tr(kSyncNeedsYou), text); });
  connect(&window, &TfMain::EntryAdded, sync_, &carddav::BackgroundSync::SyncRemembered);
  connect(&every_, &QTimer::timeout, sync_, &carddav::BackgroundSync::SyncRemembered);
}

void WindowSync::Start() {
  if (sync_ == nullptr) return;
  sync_->SyncRemembered();
  every_.start(interval_);
}

void WindowSync::Stop() {
  every_.stop();
  delete std::exchange(sync_, nullptr);
}

}  // namespace app
