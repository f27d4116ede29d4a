#include "ui/single_copy.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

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

enum class Knock { kAnswered, kStranger, kNobody };

// Knocks at the socket of that name: answered by this user's running copy,
// which is then asked for its window, or not.
Knock KnockAt(const sockaddr_un& address, socklen_t length, uid_t user) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Knock::kNobody;
  Knock result = Knock::kNobody;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    result = PeerIs(fd, user) ? Knock::kAnswered : Knock::kStranger;
    if (result == Knock::kAnswered) {
      const char front = 'F';
      [[maybe_unused]] const ssize_t sent = send(fd, &front, 1, MSG_NOSIGNAL);
    }
  } else if (errno != ECONNREFUSED) {
    result = Knock::kStranger;  // bound but not ours to reach (e.g. a full backlog)
  }
  close(fd);
  return result;
}

}  // namespace

std::string SingleCopy::NameFor(const std::string& data_file, uid_t user) {
  std::string target;
  try {
    target = phonebook::FollowLinks(phonebook::DefaultFileSystem(), data_file);
  } catch (const phonebook::IoError&) {
    target = data_file;  // the load will report it; the claim goes by the name given
  }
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

SingleCopy::SingleCopy(const std::string& data_file, uid_t user) : user_(user) {
  socklen_t length = 0;
  const sockaddr_un address = AddressFor(NameFor(data_file, user), length);
  for (int attempt = 0; attempt < kClaimTries; ++attempt) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;  // no sockets at all: run unguarded
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(fd, 8) == 0) {
      listen_fd_ = fd;
      return;
    }
    const int error = errno;
    close(fd);
    if (error != EADDRINUSE) return;
    switch (KnockAt(address, length, user)) {
      case Knock::kAnswered:
        other_copy_runs_ = true;
        return;
      case Knock::kStranger:
        return;
      case Knock::kNobody:
        break;  // its holder just ended: try again
    }
  }
}

SingleCopy::~SingleCopy() {
  if (listen_fd_ >= 0) close(listen_fd_);
}

void SingleCopy::BringToFrontOnRequest(QWidget* window) {
  window_ = window;
  if (listen_fd_ < 0 || notifier_ != nullptr) return;
  notifier_ = new QSocketNotifier(listen_fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &SingleCopy::Answer);
}

void SingleCopy::Answer() {
  bool asked = false;
  for (;;) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) break;
    asked = asked || PeerIs(fd, user_);
    close(fd);
  }
  if (!asked) return;
  if (window_) {
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
  }
  emit FrontRequested();
}

}  // namespace ui
