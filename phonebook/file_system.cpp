#include "phonebook/file_system.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "phonebook/io_error.h"

namespace phonebook {

int FileSystem::Open(const std::string& path, int flags, mode_t mode) {
  return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}

int FileSystem::Fstat(int fd, struct stat* st) { return ::fstat(fd, st); }

int FileSystem::Stat(const std::string& path, struct stat* st) { return ::stat(path.c_str(), st); }

int FileSystem::Access(const std::string& path, int mode) {
  return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS);
}

ssize_t FileSystem::ReadLink(const std::string& path, char* buf, std::size_t size) {
  return ::readlink(path.c_str(), buf, size);
}

ssize_t FileSystem::Read(int fd, void* buf, std::size_t count) { return ::read(fd, buf, count); }

ssize_t FileSystem::Pwrite(int fd, const void* buf, std::size_t count, off_t offset) {
  return ::pwrite(fd, buf, count, offset);
}

int FileSystem::Ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }

int FileSystem::Fsync(int fd) { return ::fsync(fd); }

int FileSystem::Fdatasync(int fd) { return ::fdatasync(fd); }

int FileSystem::Close(int fd) { return ::close(fd); }

int FileSystem::Unlink(const std::string& path) { return ::unlink(path.c_str()); }

FileSystem& DefaultFileSystem() {
  static FileSystem real;
  return real;
}

int FileDescriptor::Close() {
  const int fd = std::exchange(fd_, -1);
  return fd < 0 ? 0 : fs_.Close(fd);
}

std::string FollowLinks(FileSystem& fs, std::string path) {
  constexpr int kMaxLinkHops = 40;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    char target[PATH_MAX];
    const ssize_t n = fs.ReadLink(path, target, sizeof target);
    if (n < 0) {
      if (errno == EINVAL || errno == ENOENT) return path;  // not a link, or nothing there
      throw IoError::FromErrno(errno);
    }
    if (static_cast<std::size_t>(n) == sizeof target) throw IoError::FromErrno(ENAMETOOLONG);
    std::string next(target, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    if (next.front() != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
    path = std::move(next);
  }
  throw IoError::FromErrno(ELOOP);
}

}  // namespace phonebook
