// One running copy of the program per data file and user: two copies would
// each write back only their own entries.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <QObject>
#include <QPointer>
#include <chrono>
#include <optional>
#include <string>

class QSocketNotifier;
class QWidget;

namespace ui {

// A claim on a data file, held by a lock on a file in a folder that is the
// user's alone ($XDG_RUNTIME_DIR, else /tmp/phonebook-UID, mode 0700), so
// that no other user can take or block it; the lock ends with the process
// however it ends. Later starts knock at a Unix socket beside the lock.
// Two names are claimed: one made of the data file's place (its folder's
// device and inode, and its name, once symbolic links are followed), so
// that every path to the same place meets it, and, once the file exists,
// one made of the file's own device and inode, so that hard links in other
// folders meet it too. Only the same user's copies are answered.
class SingleCopy : public QObject {
  Q_OBJECT

 public:
  // How long a later start waits for the running copy to answer.
  static constexpr std::chrono::milliseconds kAnswerTimeout{3000};

  // Claims `data_file`, or, when this user's copy on the same file already
  // runs, asks that copy to bring its window to the front, handing it the
  // activation token this start was given. Needs no application object.
  explicit SingleCopy(const std::string& data_file, uid_t user = geteuid());
  ~SingleCopy() override;
  SingleCopy(const SingleCopy&) = delete;
  SingleCopy& operator=(const SingleCopy&) = delete;

  // Whether another copy holds the data file and answered (this one should
  // end at once).
  bool OtherCopyRuns() const { return other_ == Other::kAnswered; }

  // Whether another copy holds the data file but did not answer within
  // kAnswerTimeout (it is frozen or hung): this one must not touch the file.
  bool OtherCopyIsSilent() const { return other_ == Other::kSilent; }

  // Whether this copy holds the claim; false also when there is no private
  // folder for it, in which case the program runs unguarded.
  bool Held() const { return place_.socket_fd >= 0; }

  // Claims the file itself too, if it exists by now and is not claimed
  // yet: after the first add made it.
  void ClaimFile();

  // From now on later starts are answered, and bring `window` (when not
  // null) to the front; a later call changes the window. Needs the
  // application object.
  void BringToFrontOnRequest(QWidget* window);

  // The claim's name for the place of `data_file` and `user`: a file name
  // in the user's claim folder, without its ending.
  static std::string NameFor(const std::string& data_file, uid_t user);

  // The claim's name for the file `data_file` names itself, once it
  // exists as a regular file.
  static std::optional<std::string> FileNameFor(const std::string& data_file, uid_t user);

  // The folder of `user`'s claims, made if need be; none when no private
  // one can be had.
  static std::optional<std::string> FolderFor(uid_t user);

 signals:
  // A later start of the same user on the same file asked for the window.
  void FrontRequested();

 private:
  enum class Other { kNone, kAnswered, kSilent };

  // One name held: its lock, and the socket later starts knock at.
  struct HeldName {
    int lock_fd = -1;
    int socket_fd = -1;
    std::string socket_path;
  };

  // Claims `name` into `held`, or, with `knock`, asks whoever holds it.
  // Returns false when another copy of this user's holds it (other_ then
  // says whether it answered); true otherwise, `held` left as it was when
  // the name could not be had.
  bool Claim(const std::string& name, HeldName& held, bool knock);
  static void Release(HeldName& held);
  void Watch(int fd);
  void Answer(int listen_fd);

  std::string data_file_;
  uid_t user_;
  std::optional<std::string> folder_;
  HeldName place_;
  HeldName file_;
  Other other_ = Other::kNone;
  QPointer<QWidget> window_;
  bool watching_ = false;
};

}  // namespace ui
