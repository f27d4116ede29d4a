// The one place where the data file meets the operating system.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace phonebook {

// Each call has the meaning, result and errno of the POSIX call of the same
// name. Tests override single calls to produce faults that a real disk
// produces only by chance (a file that shrinks while it is read, ...).
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual int Open(const std::string& path, int flags, mode_t mode);
  virtual int Fstat(int fd, struct stat* st);
  virtual int Stat(const std::string& path, struct stat* st);
  // Checks access with the effective user, as the open would.
  virtual int Access(const std::string& path, int mode);
  virtual ssize_t ReadLink(const std::string& path, char* buf, std::size_t size);
  virtual ssize_t Read(int fd, void* buf, std::size_t count);
  virtual ssize_t Write(int fd, const void* buf, std::size_t count);
  virtual ssize_t Pwrite(int fd, const void* buf, std::size_t count, off_t offset);
  virtual int Ftruncate(int fd, off_t length);
  virtual int Fchmod(int fd, mode_t mode);
  virtual int Fchown(int fd, uid_t owner, gid_t group);
  virtual int Fsync(int fd);
  virtual int Close(int fd);
  virtual int Rename(const std::string& from, const std::string& to);
  virtual int Unlink(const std::string& path);
};

// The real file system.
FileSystem& DefaultFileSystem();

}  // namespace phonebook
