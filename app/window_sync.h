// The window's background sync with the address book remembered for its
// data file: started once the window is shown, after each add and every
// kEvery (or PHONEBOOK_SYNC_EVERY seconds) while the window is open. What it receives is shown in
// the window; a failure is told on standard error, and one that needs the user to the desktop too.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>

#include "sync/background_sync.h"
#include "ui/Main.h"
#include "ui/desktop_notice.h"
#include "ui/sync_set_up_dialog.h"

namespace app {

class WindowSync : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::minutes kEvery{15};

  // How often the window syncs: kEvery, or the whole number of seconds
  // PHONEBOOK_SYNC_EVERY gives (for tests, which cannot wait a quarter of
  // an hour).
  static std::chrono::milliseconds Interval();

  // Syncs `window`'s book, which must outlive this object, every `every`.
  explicit WindowSync(TfMain& window, std::chrono::milliseconds every = kEvery);

  // The sync, for requests from the command line; none once stopped.
  carddav::BackgroundSync* Sync() const { return sync_; }

  // Syncs now, as after the window is shown.
  void Start();

  // Stops the sync for good, ending a request under way: for the exit,
  // which waits for no server and writes the book next.
  void Stop();

  ~WindowSync() override;

 private:
  TfMain& window_;
  carddav::BackgroundSync* sync_;
  ui::DesktopNotice notice_;
  QTimer every_;
  std::chrono::milliseconds interval_;
  // The set-up dialog, while it is open.
  QPointer<ui::SyncSetUpDialog> set_up_;
  // Whether the next sync's outcome is to be shown: the user asked for it.
  bool show_next_ = false;
};

}  // namespace app
