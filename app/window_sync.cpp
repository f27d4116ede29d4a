#include "app/window_sync.h"

#include <QApplication>
#include <utility>

#include "sync/remembered.h"
#include "ui/file_transfers.h"
#include "ui/message_boxes.h"
#include "ui/sync_set_up_dialog.h"

namespace app {
namespace {

// A background sync that failed, with why.
const char kSyncFailed[] = QT_TRANSLATE_NOOP("app::WindowSync", "Синхронизация не удалась: %1");
// The notification of a failed sync that needs the user, above why.
const char kSyncNeedsYou[] =
    QT_TRANSLATE_NOOP("app::WindowSync", "Синхронизация с адресной книгой не удалась");

const char kNotSetUp[] = QT_TRANSLATE_NOOP("app::WindowSync", "Синхронизация не настроена");
const char kNoTarget[] = QT_TRANSLATE_NOOP(
    "app::WindowSync",
    "Адресная книга для синхронизации не задана: меню «Синхронизация» → «Настроить…» (или "
    "phonebook --sync АДРЕС в папке этого справочника).");
const char kSyncTitle[] = QT_TRANSLATE_NOOP("app::WindowSync", "Синхронизация");

QString Tr(const char* source) { return QCoreApplication::translate("app::WindowSync", source); }

// The outcome of a sync the user asked for in the window.
void ShowResult(QWidget& window, const exchange::Outcome& outcome) {
  (new ui::TransferResult(Tr(kSyncTitle), outcome, &window))->open();
}

}  // namespace

std::chrono::milliseconds WindowSync::Interval() {
  bool number = false;
  const int seconds = qEnvironmentVariableIntValue("PHONEBOOK_SYNC_EVERY", &number);
  if (!number || seconds <= 0) return kEvery;
  return std::chrono::seconds(seconds);
}

WindowSync::WindowSync(TfMain& window, std::chrono::milliseconds every)
    // The book grows by the sync only while the window lets it: a search
    // or an import reads it on a thread of its own.
    : window_(window),
      sync_(new carddav::BackgroundSync(
          window.File(), PhoneBook, [&window] { return window.BookMayGrow(); }, this)),
      notice_(&window),
      interval_(every) {
  // The window's save, however the program ends, stops the sync first.
  window.StopBeforeSave([this] { Stop(); });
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
  connect(&window, &TfMain::EntriesImported, sync_, &carddav::BackgroundSync::SyncRemembered);
  // The sync menu: a sync now, told when it ends, and the last one's line.
  connect(&window, &TfMain::SyncNowAsked, this, [this, &window] {
    if (sync_ == nullptr) return;
    if (!carddav::HasRememberedTarget()) {
      ShowResult(window, {exchange::kUsageError, {}, {Tr(kNoTarget)}});
      return;
    }
    show_next_ = true;
    sync_->SyncRemembered();
  });
  connect(sync_, &carddav::BackgroundSync::Finished, this,
          [this, &window](const exchange::Outcome& outcome, bool asked) {
            if (asked || !std::exchange(show_next_, false)) return;
            ShowResult(window, outcome);
          });
  connect(&window, &TfMain::SyncSetUpAsked, this, [this, &window] {
    if (sync_ == nullptr) return;
    if (set_up_ == nullptr) {
      set_up_ = new ui::SyncSetUpDialog(
          [this](carddav::SyncTarget target, carddav::Credentials credentials,
                 ui::SyncSetUpDialog::Done done) {
            if (sync_ != nullptr) sync_->SyncAsked(std::move(target), std::move(credentials), done);
          },
          &window);
    }
    set_up_->show();
    set_up_->raise();
    set_up_->activateWindow();
  });
  connect(&window, &TfMain::SyncMenuShown, this, [&window] {
    const auto state = carddav::SyncStatusText();
    if (!state) {
      window.ShowSyncState(Tr(kNotSetUp), Tr(kNoTarget));
      return;
    }
    // The menu's line: the last sync's, cut to a menu's width.
    const QString line = state->size() > 1 ? state->at(1) : state->at(0);
    constexpr qsizetype kMenuLine = 70;
    window.ShowSyncState(line.size() > kMenuLine ? line.left(kMenuLine - 1) + u'…' : line,
                         state->join(u'\n'));
  });
  connect(&every_, &QTimer::timeout, sync_, &carddav::BackgroundSync::SyncRemembered);
}

WindowSync::~WindowSync() {
  Stop();
  window_.StopBeforeSave(nullptr);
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
