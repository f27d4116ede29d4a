// The one place where the data file meets the operating system.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <string>

namespace phonebook {

// Each call has the meaning, result and errno of the POSIX call it is
// named after. Tests override single calls to produce faults that a real
// disk produces only by chance (a file that shrinks while it is read, ...).
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // open(2), relative to the working directory; O_CLOEXEC is added.
  virtual int Open(const std::string& path, int flags, mode_t mode);
  virtual int Fstat(int fd, struct stat* st);
  virtual int Stat(const std::string& path, struct stat* st);
  virtual int Lstat(const std::string& path, struct stat* st);
  virtual ssize_t Read(int fd, void* buf, std::size_t count);
  virtual ssize_t Pread(int fd, void* buf, std::size_t count, off_t offset);
  // write(2): on a descriptor opened with O_APPEND, always at the end.
  virtual ssize_t Write(int fd, const void* buf, std::size_t count);
  virtual int Ftruncate(int fd, off_t length);
  virtual int Fsync(int fd);
  virtual int Fdatasync(int fd);
  // Waits for a write lock on the whole file that belongs to this open
  // descriptor (an open-file-description lock).
  virtual int LockForWriting(int fd);
  // Takes that lock if no other holds it; fails with EAGAIN if one does.
  virtual int TryLockForWriting(int fd);
  // Gives the unnamed file `fd` (opened with O_TMPFILE) the name `path`;
  // fails with EEXIST when anything has that name.
  virtual int LinkUnnamed(int fd, const std::string& path);
  // rename(2).
  virtual int Rename(const std::string& from, const std::string& to);
  virtual int Close(int fd);
  virtual int Unlink(const std::string& path);
  // Lets time pass, as a look at a file waits for another program's write.
  virtual void Pause(std::chrono::milliseconds duration);
};

// The real file system.
FileSystem& DefaultFileSystem();

// An open descriptor of a FileSystem, closed when its owner goes away.
class FileDescriptor {
 public:
  // Takes `fd`, the result of fs.Open: a negative one holds nothing.
  FileDescriptor(FileSystem& fs, int fd) : fs_(&fs), fd_(fd) {}
  ~FileDescriptor() { Close(); }
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Get() const { return fd_; }

  // Closes it now, with Close's result; 0 when nothing was open.
  int Close();

 private:
  FileSystem* fs_;
  int fd_;
};

}  // namespace phonebook
