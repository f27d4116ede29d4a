// One running copy of the program per data file and user: two copies would
// each write back only their own entries.
#pragma once

#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "phonebook/lock_holder.h"
#include "phonebook/unique_fd.h"

namespace app {

// What a start found of the claim on its data file.
enum class Claim {
  kHeld,          // this copy holds it
  kUnguarded,     // there is no private folder or socket for one: run without
  kOtherAnswers,  // another copy of this user's holds it, and answered
  kOtherSilent,   // another copy holds it and did not answer in time
};

// What a start without a claim says, once, after the program's name: no
// private folder for one could be had, so a second copy on the same file
// goes unnoticed.
inline constexpr char kUnguardedWarning[] =
    "нет личной папки для отметки о запущенной копии (ни $XDG_RUNTIME_DIR, ни "
    "~/.local/state, ни /tmp/phonebook-UID): вторая копия программы на том же файле не будет "
    "замечена.";

// What a start asks of the copy that holds the claim.
enum class Ask {
  kWhetherThere,  // only whether it runs (the command line's question)
  kComeToFront,   // to bring its window to the front (a second start's)
};

// A claim on a data file, held by a lock on a file in a folder that is the
// user's alone (FolderFor), so that no other user can take or block it; the lock ends with
// the process however it ends. Later starts knock at a Unix socket beside
// the lock, and only the same user's knocks are answered. Two names are
// claimed: one made of the data file's place (its folder's device and
// inode, and its name, once symbolic links are followed), so that every
// path to the same place meets it, and, once the file exists, one made of
// the file's own device and inode, so that hard links in other folders
// meet it too. POSIX only: a watcher of the sockets answers for it.
class SingleCopy {
 public:
  // How long a later start waits for the running copy to answer.
  static constexpr std::chrono::milliseconds kAnswerTimeout{3000};

  // Claims `data_file`, or, when this user's copy on the same file already
  // holds it, asks that copy `ask`; what it found is State(). With
  // kComeToFront, `files` (any text without a line end) goes with the
  // request, after the activation token and a zero byte. The holder is
  // waited for `answer_timeout` (kAnswerTimeout; tests shorten it).
  SingleCopy(const std::string& data_file, Ask ask, uid_t user = geteuid(), std::string files = {},
             std::chrono::milliseconds answer_timeout = kAnswerTimeout);

  Claim State() const { return state_; }

  // With kOtherSilent: the process that holds the claim and did not
  // answer, as far as the system tells.
  const phonebook::LockHolder& Holder() const { return holder_; }

  // Claims the file itself too, if it exists by now and is not claimed
  // yet (after the first add made it). Returns the socket later starts
  // then knock at, for the watcher; nothing when it claimed nothing.
  std::optional<int> ClaimFile();

  // The sockets later starts knock at while this copy holds the claim, for
  // a ClaimServer.
  std::vector<int> Sockets() const;

  // Answers a request taken by the ClaimServer on its connection, and ends
  // it: a front request with nothing, a relayed sync with its `outcome`.
  static void Reply(phonebook::UniqueFd connection, const std::string& outcome);

  // Asks this user's copy that holds the claim on `data_file` to sync as
  // `request` says, and waits until it has: its Reply's outcome, or
  // nothing when no copy took the request (none holds the claim, or the
  // one that does ended first or does not relay syncs).
  static std::optional<std::string> RelaySync(const std::string& data_file,
                                              const std::string& request, uid_t user = geteuid());

  // The claim's name for the place of `data_file` and `user`: a file name
  // in the user's claim folder, without its ending.
  static std::string NameFor(const std::string& data_file, uid_t user);

  // The claim's name for the file `data_file` names itself, once it
  // exists as a regular file.
  static std::optional<std::string> FileNameFor(const std::string& data_file, uid_t user);

  // The folder of `user`'s claims, made if need be: $XDG_RUNTIME_DIR/phonebook
  // where the runtime folder is the user's alone, else the state folder
  // in the home ($XDG_STATE_HOME/phonebook, ~/.local/state/phonebook),
  // else /tmp/phonebook-UID; each only when it is the user's, mode 0700.
  // None when no private one can be had.
  static std::optional<std::string> FolderFor(uid_t user);

 private:
  // The claim folder, open, so that names in it are reached through it.
  struct Folder {
    std::string path;
    phonebook::UniqueFd fd;
    // The address of the socket `name` in it.
    std::optional<sockaddr_un> AddressOf(const std::string& name) const;
  };
  static std::optional<Folder> OpenFolderFor(uid_t user);

  // One name held: its lock, and the socket later starts knock at, which
  // is removed while the lock is still held.
  struct HeldName {
    phonebook::UniqueFd lock;
    phonebook::UniqueFd socket;
    int folder = -1;  // the claim folder's descriptor, which outlives it
    std::string socket_name;

    HeldName() = default;
    HeldName(const HeldName&) = delete;
    HeldName& operator=(const HeldName&) = delete;
    ~HeldName();
    void Release();
  };

  // Claims `name` into `held`, or, with `ask`, asks whoever holds it;
  // unguarded where the name cannot be had, or is held by a stranger.
  Claim ClaimName(const std::string& name, std::optional<Ask> ask, HeldName& held) const;

  std::string data_file_;
  uid_t user_;
  std::string files_;
  std::chrono::milliseconds answer_timeout_;
  std::optional<Folder> folder_;
  Claim state_ = Claim::kUnguarded;
  mutable phonebook::LockHolder holder_;
  HeldName place_;
  HeldName file_;
};

}  // namespace app
