#include "ui/single_copy.h"

#include <limits.h>
#include <poll.h>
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

sockaddr_un AddressFor(const std::string& name, socklen_t& length) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // sun_path[0] stays 0: the abstract namespace.
  const std::size_t kept = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), kept);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + kept);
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

// Knocks at the socket of that name. Answered: this user's running copy
// brought its window to the front. Silent: a copy holds the name but did
// not answer in time (frozen, or its queue is full). Stranger: another
// user's socket, or a copy that would not answer. Nobody: its holder has
// just ended.
Knock KnockAt(const sockaddr_un& address, socklen_t length, uid_t user) {
  const auto deadline = Clock::now() + SingleCopy::kAnswerTimeout;
  for (;;) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Knock::kNobody;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      const int error = errno;
      close(fd);
      if (error == ECONNREFUSED) return Knock::kNobody;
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
  std::snprintf(text, sizeof text, "phonebook/%u/%llx/%llx/%016llx", static_cast<unsigned>(user),
                static_cast<unsigned long long>(folder_known ? st.st_dev : 0),
                static_cast<unsigned long long>(folder_known ? st.st_ino : 0),
                static_cast<unsigned long long>(Digest(folder_known ? name : target)));
  return text;
}

std::optional<std::string> SingleCopy::FileNameFor(const std::string& data_file, uid_t user) {
  struct stat st = {};
  if (stat(data_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  char text[96];
  std::snprintf(text, sizeof text, "phonebook/%u/file/%llx/%llx", static_cast<unsigned>(user),
                static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return text;
}

SingleCopy::SingleCopy(const std::string& data_file, uid_t user)
    : data_file_(data_file), user_(user) {
  if (!Claim(NameFor(data_file, user), place_fd_, /*knock=*/true)) return;
  if (const auto file = FileNameFor(data_file, user)) {
    // The same file reached through a hard link in another folder.
    if (!Claim(*file, file_fd_, /*knock=*/true) && place_fd_ >= 0) {
      close(place_fd_);
      place_fd_ = -1;
    }
  }
}

SingleCopy::~SingleCopy() {
  for (const int fd : {place_fd_, file_fd_}) {
    if (fd >= 0) close(fd);
  }
}

bool SingleCopy::Claim(const std::string& name, int& fd, bool knock) {
  socklen_t length = 0;
  const sockaddr_un address = AddressFor(name, length);
  for (int attempt = 0; attempt < kClaimTries; ++attempt) {
    const int claim = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (claim < 0) return true;  // no sockets at all: run unguarded
    if (bind(claim, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        listen(claim, 8) == 0) {
      fd = claim;
      return true;
    }
    const int error = errno;
    close(claim);
    if (error != EADDRINUSE || !knock) return true;
    switch (KnockAt(address, length, user_)) {
      case Knock::kAnswered:
        other_ = Other::kAnswered;
        return false;
      case Knock::kSilent:
        other_ = Other::kSilent;
        return false;
      case Knock::kStranger:
        return true;
      case Knock::kNobody:
        break;  // its holder just ended: try again
    }
  }
  return true;
}

void SingleCopy::ClaimFile() {
  if (file_fd_ >= 0 || place_fd_ < 0) return;
  const auto name = FileNameFor(data_file_, user_);
  // A copy that started on a hard link since is not asked for anything.
  if (!name || !Claim(*name, file_fd_, /*knock=*/false) || file_fd_ < 0) return;
  if (watching_) Watch(file_fd_);
}

void SingleCopy::BringToFrontOnRequest(QWidget* window) {
  window_ = window;
  if (std::exchange(watching_, true)) return;
  for (const int fd : {place_fd_, file_fd_}) {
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
