#include "phonebook/file_system.h"

#include <fcntl.h>
#include <unistd.h>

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

ssize_t FileSystem::Write(int fd, const void* buf, std::size_t count) {
  return ::write(fd, buf, count);
}

ssize_t FileSystem::Pwrite(int fd, const void* buf, std::size_t count, off_t offset) {
  return ::pwrite(fd, buf, count, offset);
}

int FileSystem::Ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }

int FileSystem::Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }

int FileSystem::Fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }

int FileSystem::Fsync(int fd) { return ::fsync(fd); }

int FileSystem::Close(int fd) { return ::close(fd); }

int FileSystem::Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str());
}

int FileSystem::Unlink(const std::string& path) { return ::unlink(path.c_str()); }

FileSystem& DefaultFileSystem() {
  static FileSystem real;
  return real;
}

}  // namespace phonebook
