#include "app/single_copy.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "app/claim_protocol.h"
#include "phonebook/lock_holder.h"

namespace app {
namespace {

using namespace claim_protocol;

// Binding can lose a race against a copy that is just ending; a few tries
// settle it.
constexpr int kClaimTries = 5;

// The address of the socket file at `path`; nothing when the path is too
// long for one.
std::optional<sockaddr_un> AddressFor(const std::string& path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

// A short fixed-width digest of a file name, which may be longer than a
// socket name can hold (FNV-1a).
std::uint64_t Digest(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

enum class KnockResult { kAnswered, kSilent, kStranger, kNobody };

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// Waits until `fd` can be read, at most until `deadline`.
bool ReadableBy(int fd, Clock::time_point deadline) {
  pollfd wait = {fd, POLLIN, 0};
  for (;;) {
    const int ready = poll(&wait, 1, MillisecondsLeft(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// The token a desktop hands a program it starts, so that the window the
// start leads to may take the focus.
std::string ActivationToken() {
  const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
  return token != nullptr ? token : "";
}

// Knocks at the socket at that address with `ask`. Answered: this user's
// running copy did what was asked. Silent: a copy holds the claim but did
// not answer in time (frozen, or its queue is full). Stranger: a socket
// that is not this user's copy's. Nobody: no socket is there (yet).
KnockResult KnockAt(const sockaddr_un& address, uid_t user, Ask ask, const std::string& files,
                    std::chrono::milliseconds answer_timeout) {
  const auto deadline = Clock::now() + answer_timeout;
  for (;;) {
    const phonebook::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid()) return KnockResult::kNobody;
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const int error = errno;
      if (error == ECONNREFUSED || error == ENOENT) return KnockResult::kNobody;
      if (error != EAGAIN) return KnockResult::kStranger;
      // The holder's queue is full: it takes no knocks, perhaps for now.
      if (MillisecondsLeft(deadline) == 0) return KnockResult::kSilent;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (!PeerIs(fd.Get(), user)) return KnockResult::kStranger;
    const std::string request =
        (ask != Ask::kComeToFront ? std::string(1, kWhetherThere)
         : files.empty()          ? kFrontRequest + ActivationToken()
                                  : kFrontRequest + ActivationToken() + '\0' + files) +
        kRequestEnd;
    if (send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()) ||
        !ReadableBy(fd.Get(), deadline)) {
      return KnockResult::kSilent;
    }
    char reply = 0;
    const ssize_t n = recv(fd.Get(), &reply, 1, 0);
    return n == 1 && reply == kDone ? KnockResult::kAnswered
           : n == 0                 ? KnockResult::kNobody
                                    : KnockResult::kStranger;
  }
}

// The file that `path` names once every symbolic link is followed, for
// naming the claim only: nothing is opened by it. The file itself need not
// exist; a loop or a broken path gives nothing.
std::optional<std::string> FollowLinks(std::string path) {
  constexpr int kMaxLinkHops = 40;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n < 0) {
      if (errno == EINVAL || errno == ENOENT) return path;  // not a link, or nothing there
      return std::nullopt;
    }
    if (static_cast<std::size_t>(n) == sizeof target) return std::nullopt;
    std::string next(target, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    if (next.front() != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
    path = std::move(next);
  }
  return std::nullopt;
}

}  // namespace

std::string SingleCopy::NameFor(const std::string& data_file, uid_t user) {
  // A broken path is the load's to report; the claim goes by the name given.
  const std::string target = FollowLinks(data_file).value_or(data_file);
  const auto slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  struct stat st = {};
  // A folder that cannot be looked at is named by its path instead: the
  // data file's load will report why.
  const bool folder_known = stat(folder.c_str(), &st) == 0;
  char text[96];
  std::snprintf(text, sizeof text, "place-%u-%llx-%llx-%016llx", static_cast<unsigned>(user),
                static_cast<unsigned long long>(folder_known ? st.st_dev : 0),
                static_cast<unsigned long long>(folder_known ? st.st_ino : 0),
                static_cast<unsigned long long>(Digest(folder_known ? name : target)));
  return text;
}

std::optional<std::string> SingleCopy::FileNameFor(const std::string& data_file, uid_t user) {
  struct stat st = {};
  if (stat(data_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  char text[96];
  std::snprintf(text, sizeof text, "file-%u-%llx-%llx", static_cast<unsigned>(user),
                static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return text;
}

std::optional<SingleCopy::Folder> SingleCopy::OpenFolderFor(uid_t user) {
  // A folder of the user's alone, looked at through the descriptor opened:
  // another user cannot make one of these before the user and have it used.
  const auto open_private = [user](const std::string& path) -> std::optional<Folder> {
    mkdir(path.c_str(), 0700);  // or there already: looked at next
    phonebook::UniqueFd fd(open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st = {};
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != user ||
        (st.st_mode & 077) != 0) {
      return std::nullopt;
    }
    return Folder{path, std::move(fd)};
  };
  const auto absolute = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? value : "";
  };
  std::vector<std::string> candidates;
  // The session's runtime folder, where the desktop gives one of the user's.
  if (const std::string runtime = absolute("XDG_RUNTIME_DIR"); !runtime.empty()) {
    struct stat st = {};
    if (lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == user &&
        (st.st_mode & 077) == 0) {
      candidates.push_back(runtime + "/phonebook");
    }
  }
  // Else the user's state folder in the home folder, made as the desktop's
  // conventions make it.
  std::string state = absolute("XDG_STATE_HOME");
  if (const std::string home = absolute("HOME"); state.empty() && !home.empty()) {
    mkdir((home + "/.local").c_str(), 0700);
    state = home + "/.local/state";
  }
  if (!state.empty()) {
    mkdir(state.c_str(), 0700);
    candidates.push_back(state + "/phonebook");
  }
  candidates.push_back("/tmp/phonebook-" + std::to_string(user));
  for (const std::string& candidate : candidates) {
    if (auto folder = open_private(candidate)) return folder;
  }
  return std::nullopt;
}

std::optional<std::string> SingleCopy::FolderFor(uid_t user) {
  auto folder = OpenFolderFor(user);
  if (!folder) return std::nullopt;
  return folder->path;
}

std::optional<sockaddr_un> SingleCopy::Folder::AddressOf(const std::string& name) const {
  // A folder deep in a home folder may leave no room for the name in a
  // socket's address; the descriptor's own path is always short.
  if (auto address = AddressFor(path + "/" + name)) return address;
  return AddressFor("/proc/self/fd/" + std::to_string(fd.Get()) + "/" + name);
}

SingleCopy::HeldName::~HeldName() { Release(); }

void SingleCopy::HeldName::Release() {
  if (!socket.Valid()) return;
  // Removed while the lock is held: no later copy has bound it yet.
  unlinkat(folder, socket_name.c_str(), 0);
  socket.Reset();
  lock.Reset();
}

SingleCopy::SingleCopy(const std::string& data_file, Ask ask, uid_t user, std::string files,
                       std::chrono::milliseconds answer_timeout)
    : data_file_(data_file),
      user_(user),
      files_(std::move(files)),
      answer_timeout_(answer_timeout),
      folder_(OpenFolderFor(user)) {
  state_ = ClaimName(NameFor(data_file, user), ask, place_);
  if (state_ != Claim::kHeld) return;
  if (const auto file = FileNameFor(data_file, user)) {
    // The same file reached through a hard link in another folder.
    const Claim claim = ClaimName(*file, ask, file_);
    if (claim == Claim::kOtherAnswers || claim == Claim::kOtherSilent) {
      place_.Release();
      state_ = claim;
    }
  }
}

Claim SingleCopy::ClaimName(const std::string& name, std::optional<Ask> ask, HeldName& held) const {
  if (!folder_) return Claim::kUnguarded;  // nowhere private for a claim
  const std::string socket_name = name + ".socket";
  const auto address = folder_->AddressOf(socket_name);
  if (!address) return Claim::kUnguarded;
  for (int attempt = 0; attempt < kClaimTries; ++attempt) {
    // The lock says who holds the claim, and goes with its holder however
    // it ends; the socket beside it is where later starts knock.
    phonebook::UniqueFd lock(openat(folder_->fd.Get(), (name + ".lock").c_str(),
                                    O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.Valid()) return Claim::kUnguarded;
    if (flock(lock.Get(), LOCK_EX | LOCK_NB) == 0) {
      unlinkat(folder_->fd.Get(), socket_name.c_str(), 0);  // left by a copy that was killed
      phonebook::UniqueFd claim(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (!claim.Valid() ||
          bind(claim.Get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
          listen(claim.Get(), 8) != 0) {
        return Claim::kUnguarded;  // no socket: run unguarded
      }
      held.lock = std::move(lock);
      held.socket = std::move(claim);
      held.folder = folder_->fd.Get();
      held.socket_name = socket_name;
      return Claim::kHeld;
    }
    if (errno != EWOULDBLOCK || !ask) return Claim::kUnguarded;
    // A holder that does not answer is named, whatever program it is; the
    // search through /proc is made only then.
    const auto silent = [&] {
      struct stat st = {};
      if (fstat(lock.Get(), &st) == 0) holder_ = phonebook::FindLockHolder(lock.Get(), st);
      return Claim::kOtherSilent;
    };
    switch (KnockAt(*address, user_, *ask, files_, answer_timeout_)) {
      case KnockResult::kAnswered:
        return Claim::kOtherAnswers;
      case KnockResult::kSilent:
        return silent();
      case KnockResult::kStranger:
        return Claim::kUnguarded;
      case KnockResult::kNobody:
        // Held all along, and never a socket to knock at.
        if (attempt + 1 == kClaimTries) return silent();
        // Its holder is just starting or ending: a moment later it answers
        // or the lock is free.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        break;
    }
  }
  return Claim::kOtherSilent;  // not reached: each try returns or tries again
}

std::optional<int> SingleCopy::ClaimFile() {
  if (file_.socket.Valid() || state_ != Claim::kHeld) return std::nullopt;
  const auto name = FileNameFor(data_file_, user_);
  // A copy that started on a hard link since is not asked for anything.
  if (!name || ClaimName(*name, std::nullopt, file_) != Claim::kHeld) return std::nullopt;
  return file_.socket.Get();
}

std::vector<int> SingleCopy::Sockets() const {
  std::vector<int> sockets;
  for (const HeldName* held : {&place_, &file_}) {
    if (held->socket.Valid()) sockets.push_back(held->socket.Get());
  }
  return sockets;
}

void SingleCopy::Reply(phonebook::UniqueFd connection, const std::string& outcome) {
  const std::string reply = kDone + outcome;
  for (std::size_t sent = 0; sent < reply.size();) {
    const ssize_t n =
        send(connection.Get(), reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the asker is gone
    sent += static_cast<std::size_t>(n);
  }
}

std::optional<std::string> SingleCopy::RelaySync(const std::string& data_file,
                                                 const std::string& request, uid_t user) {
  const auto folder = OpenFolderFor(user);
  if (!folder) return std::nullopt;
  const auto address = folder->AddressOf(NameFor(data_file, user) + ".socket");
  if (!address) return std::nullopt;
  const phonebook::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid() ||
      connect(fd.Get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      !PeerIs(fd.Get(), user)) {
    return std::nullopt;
  }
  const std::string asked = kSync + request + kRequestEnd;
  if (send(fd.Get(), asked.data(), asked.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(asked.size())) {
    return std::nullopt;
  }
  // As long as the sync takes: each of its requests to the server has a
  // time limit of its own.
  std::string reply;
  char chunk[4096];
  for (;;) {
    const ssize_t n = recv(fd.Get(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(chunk, static_cast<std::size_t>(n));
  }
  if (reply.empty() || reply.front() != kDone) return std::nullopt;
  return reply.substr(1);
}

}  // namespace app
