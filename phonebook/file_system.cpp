/*
 * Passes file operations on to the system's calls, leaving results and errno for the caller to
 * check. Only the two lock methods retry interrupted calls; short reads and writes are returned as
 * they are. Locks belong to the open file, not the process, so they last until its descriptor is
 * closed. FileDescriptor owns one descriptor and closes it through the FileSystem it holds.
 */
#include "phonebook/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

namespace phonebook {

int FileSystem::Open(const std::string& path, int flags, mode_t mode) {
  // Keeps the descriptor out of programs started by exec, where an inherited copy would hold the
  // lock on after this one is closed.
  return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}

int FileSystem::Fstat(int fd, struct stat* st) { return ::fstat(fd, st); }

int FileSystem::Stat(const std::string& path, struct stat* st) { return ::stat(path.c_str(), st); }

int FileSystem::Lstat(const std::string& path, struct stat* st) {
  return ::lstat(path.c_str(), st);
}

ssize_t FileSystem::Read(int fd, void* buf, std::size_t count) { return ::read(fd, buf, count); }

ssize_t FileSystem::Pread(int fd, void* buf, std::size_t count, off_t offset) {
  return ::pread(fd, buf, count, offset);
}

ssize_t FileSystem::Write(int fd, const void* buf, std::size_t count) {
  return ::write(fd, buf, count);
}

int FileSystem::Ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }

int FileSystem::Fsync(int fd) { return ::fsync(fd); }

int FileSystem::Fdatasync(int fd) { return ::fdatasync(fd); }

namespace {

// A write lock on the whole file.
struct flock WholeFile() {
  // Zero start and length cover the file to its end, however far it grows; l_pid must also be zero
  // for these locks.
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return whole;
}

}  // namespace

int FileSystem::LockForWriting(int fd) {
  struct flock whole = WholeFile();
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLKW, &whole) == 0) return 0;
    if (errno == EINTR) continue;
    // Kernels and file systems without open-file-description locks: the
    // whole-file lock of flock(2) also belongs to the open descriptor.
    if (errno != EINVAL) return -1;
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) return -1;
    }
    return 0;
  }
}

int FileSystem::TryLockForWriting(int fd) {
  struct flock whole = WholeFile();
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &whole) == 0) return 0;
    if (errno == EINTR) continue;
    // A lock held elsewhere may be reported as either code; callers need to test only EAGAIN.
    if (errno == EACCES) errno = EAGAIN;
    if (errno != EINVAL) return -1;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EINTR) return -1;  // EWOULDBLOCK is EAGAIN
    }
    return 0;
  }
}

int FileSystem::LinkUnnamed(int fd, const std::string& path) {
  // Through /proc no privilege is needed; AT_EMPTY_PATH needs
  // CAP_DAC_READ_SEARCH, and serves where /proc is not mounted.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // The /proc entry is a symbolic link, so it must be followed to reach the file. An existing
  // `path` is never replaced: the call fails with EEXIST.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return -1;
  return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);
}

int FileSystem::Rename(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str());
}

int FileSystem::Close(int fd) { return ::close(fd); }

int FileSystem::Unlink(const std::string& path) { return ::unlink(path.c_str()); }

void FileSystem::Pause(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

FileSystem& DefaultFileSystem() {
  static FileSystem real;
  return real;
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fs_(other.fs_), fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    // Releases the descriptor held until now; its close result is dropped.
    Close();
    fs_ = other.fs_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int FileDescriptor::Close() {
  // Cleared before closing, so a second Close returns 0 and cannot close a reused descriptor
  // number.
  const int fd = std::exchange(fd_, -1);
  return fd < 0 ? 0 : fs_->Close(fd);
}

}  // namespace phonebook
