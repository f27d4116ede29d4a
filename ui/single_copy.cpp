#include "ui/single_copy.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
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

#include "phonebook/data_file.h"

namespace ui {
namespace {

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

bool PeerIs(int fd, uid_t user) {
  ucred peer = {};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == user;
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

enum class Knock { kAnswered, kSilent, kStranger, kNobody };

// What a later start asks of the running copy: its window, with the
// activation token this start was given, if any.
constexpr char kFrontRequest = 'F';
constexpr char kRequestEnd = '\n';
// The running copy's reply once it has acted.
constexpr char kDone = 'A';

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

// Knocks at the socket at that address. Answered: this user's running copy
// brought its window to the front. Silent: a copy holds the claim but did
// not answer in time (frozen, or its queue is full). Stranger: a socket
// that is not this user's copy's. Nobody: no socket is there (yet).
Knock KnockAt(const sockaddr_un& address, uid_t user) {
  const auto deadline = Clock::now() + SingleCopy::kAnswerTimeout;
  for (;;) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Knock::kNobody;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const int error = errno;
      close(fd);
      if (error == ECONNREFUSED || error == ENOENT) return Knock::kNobody;
      if (error != EAGAIN) return Knock::kStranger;
      // The holder's queue is full: it takes no knocks, perhaps for now.
      if (MillisecondsLeft(deadline) == 0) return Knock::kSilent;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    Knock result = Knock::kStranger;
    if (PeerIs(fd, user)) {
      const std::string request = kFrontRequest + ActivationToken() + kRequestEnd;
      char reply = 0;
      if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
              static_cast<ssize_t>(request.size()) ||
          !ReadableBy(fd, deadline)) {
        result = Knock::kSilent;
      } else {
        const ssize_t n = recv(fd, &reply, 1, 0);
        result = n == 1 && reply == kDone ? Knock::kAnswered
                 : n == 0                 ? Knock::kNobody
                                          : Knock::kStranger;
      }
    }
    close(fd);
    return result;
  }
}

// Reads a later start's request from `fd`, which has just connected: the
// activation token it carries, or nothing when it asks for nothing.
std::optional<std::string> ReadRequest(int fd) {
  constexpr auto kRequestTimeout = std::chrono::milliseconds(500);
  const auto deadline = Clock::now() + kRequestTimeout;
  std::string request;
  char chunk[256];
  while (request.find(kRequestEnd) == std::string::npos && request.size() < 4096) {
    if (!ReadableBy(fd, deadline)) return std::nullopt;
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    request.append(chunk, static_cast<std::size_t>(n));
  }
  if (request.empty() || request.front() != kFrontRequest) return std::nullopt;
  return request.substr(1, request.find(kRequestEnd) - 1);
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

std::optional<std::string> SingleCopy::FolderFor(uid_t user) {
  const auto is_private = [user](const std::string& path) {
    struct stat st = {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == user &&
           (st.st_mode & 077) == 0;
  };
  std::string base;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && runtime[0] == '/' && is_private(runtime)) {
    base = std::string(runtime) + "/phonebook";
  } else {
    base = "/tmp/phonebook-" + std::to_string(user);
  }
  mkdir(base.c_str(), 0700);  // or there already: looked at next
  if (!is_private(base)) return std::nullopt;
  return base;
}

SingleCopy::SingleCopy(const std::string& data_file, uid_t user)
    : data_file_(data_file), user_(user), folder_(FolderFor(user)) {
  if (!Claim(NameFor(data_file, user), place_, /*knock=*/true)) return;
  if (const auto file = FileNameFor(data_file, user)) {
    // The same file reached through a hard link in another folder.
    if (!Claim(*file, file_, /*knock=*/true)) Release(place_);
  }
}

SingleCopy::~SingleCopy() {
  Release(file_);
  Release(place_);
}

void SingleCopy::Release(HeldName& held) {
  if (held.socket_fd < 0) return;
  // Removed while the lock is held: no later copy has bound it yet.
  unlink(held.socket_path.c_str());
  close(held.socket_fd);
  close(held.lock_fd);
  held = {};
}

bool SingleCopy::Claim(const std::string& name, HeldName& held, bool knock) {
  if (!folder_) return true;  // nowhere private for a claim: run unguarded
  const std::string lock_path = *folder_ + "/" + name + ".lock";
  const std::string socket_path = *folder_ + "/" + name + ".socket";
  const auto address = AddressFor(socket_path);
  if (!address) return true;
  for (int attempt = 0; attempt < kClaimTries; ++attempt) {
    // The lock says who holds the claim, and goes with its holder however
    // it ends; the socket beside it is where later starts knock.
    const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0) return true;
    if (flock(lock, LOCK_EX | LOCK_NB) == 0) {
      unlink(socket_path.c_str());  // left by a copy that was killed
      const int claim = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (claim >= 0 &&
          bind(claim, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
          listen(claim, 8) == 0) {
        held = {lock, claim, socket_path};
        return true;
      }
      if (claim >= 0) close(claim);
      close(lock);
      return true;  // no socket: run unguarded
    }
    const int error = errno;
    close(lock);
    if (error != EWOULDBLOCK || !knock) return true;
    switch (KnockAt(*address, user_)) {
      case Knock::kAnswered:
        other_ = Other::kAnswered;
        return false;
      case Knock::kSilent:
        other_ = Other::kSilent;
        return false;
      case Knock::kStranger:
        return true;
      case Knock::kNobody:
        // Its holder is just starting or ending: a moment later it answers
        // or the lock is free.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        break;
    }
  }
  // Held all along, and never a socket to knock at.
  other_ = Other::kSilent;
  return false;
}

void SingleCopy::ClaimFile() {
  if (file_.socket_fd >= 0 || place_.socket_fd < 0) return;
  const auto name = FileNameFor(data_file_, user_);
  // A copy that started on a hard link since is not asked for anything.
  if (!name || !Claim(*name, file_, /*knock=*/false) || file_.socket_fd < 0) return;
  if (watching_) Watch(file_.socket_fd);
}

void SingleCopy::BringToFrontOnRequest(QWidget* window) {
  window_ = window;
  if (std::exchange(watching_, true)) return;
  for (const int fd : {place_.socket_fd, file_.socket_fd}) {
    if (fd >= 0) Watch(fd);
  }
}

void SingleCopy::Watch(int fd) {
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this, fd] { Answer(fd); });
}

void SingleCopy::Answer(int listen_fd) {
  std::optional<std::string> token;
  for (;;) {
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) break;
    if (PeerIs(fd, user_)) {
      if (auto asked = ReadRequest(fd)) {
        token = std::move(asked);
        const char done = kDone;
        [[maybe_unused]] const ssize_t sent = send(fd, &done, 1, MSG_NOSIGNAL);
      }
    }
    close(fd);
  }
  if (!token) return;
  if (window_) {
    // On Wayland only a token from the start the user just made lets a
    // window take the focus; Qt hands it over at the next activation.
    if (!token->empty()) qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(*token));
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
    // Where the desktop keeps the focus (another workspace, say), the task
    // bar at least shows that the window wants the user.
    QApplication::alert(window_);
  }
  emit FrontRequested();
}

}  // namespace ui
