// One running copy of the program per data file and user: two copies would
// each write back only their own entries.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <QObject>
#include <QPointer>
#include <string>

class QSocketNotifier;
class QWidget;

namespace ui {

// A claim on a data file, held through a Unix socket in Linux's abstract
// namespace: no file is left anywhere, and the claim ends with the process
// however it ends. The socket's name is made of the user's id and the data
// file's place (its folder's device and inode, and its name, once symbolic
// links are followed), so every path to the same file gives the same name.
// Only the same user's copies are answered: another user's socket under
// that name is not taken for a running copy, and another user's knock is
// ignored.
class SingleCopy : public QObject {
  Q_OBJECT

 public:
  // Claims `data_file`, or, when this user's copy on the same file already
  // runs, asks that copy to bring its window to the front. Needs no
  // application object.
  explicit SingleCopy(const std::string& data_file, uid_t user = geteuid());
  ~SingleCopy() override;
  SingleCopy(const SingleCopy&) = delete;
  SingleCopy& operator=(const SingleCopy&) = delete;

  // Whether another copy holds the data file (this one should end at once).
  bool OtherCopyRuns() const { return other_copy_runs_; }

  // Whether this copy holds the claim; false also when another user's
  // socket had the name, in which case the program runs unguarded.
  bool Held() const { return listen_fd_ >= 0; }

  // From now on a later start brings `window` to the front. Needs the
  // application object.
  void BringToFrontOnRequest(QWidget* window);

  // The socket's name for `data_file` and `user`, without the leading zero
  // byte of the abstract namespace.
  static std::string NameFor(const std::string& data_file, uid_t user);

 signals:
  // A later start of the same user on the same file asked for the window.
  void FrontRequested();

 private:
  void Answer();

  int listen_fd_ = -1;
  bool other_copy_runs_ = false;
  uid_t user_;
  QSocketNotifier* notifier_ = nullptr;
  QPointer<QWidget> window_;
};

}  // namespace ui
