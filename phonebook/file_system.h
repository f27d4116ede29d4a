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
  virtual ssize_t Pwrite(int fd, const void* buf, std::size_t count, off_t offset);
  virtual int Ftruncate(int fd, off_t length);
  virtual int Fsync(int fd);
  virtual int Fdatasync(int fd);
  virtual int Close(int fd);
  virtual int Unlink(const std::string& path);
};

// The real file system.
FileSystem& DefaultFileSystem();

// An open descriptor of a FileSystem, closed when its owner goes away.
class FileDescriptor {
 public:
  // Takes `fd`, the result of fs.Open: a negative one holds nothing.
  FileDescriptor(FileSystem& fs, int fd) : fs_(fs), fd_(fd) {}
  ~FileDescriptor() { Close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Get() const { return fd_; }

  // Closes it now, with Close's result; 0 when nothing was open.
  int Close();

 private:
  FileSystem& fs_;
  int fd_;
};

// The file that `path` names once every symbolic link is followed; the
// file itself need not exist. Throws IoError for a loop or a broken path.
std::string FollowLinks(FileSystem& fs, std::string path);

}  // namespace phonebook
