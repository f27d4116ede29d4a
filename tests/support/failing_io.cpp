// Preloaded into the real program (LD_PRELOAD) to make one system call
// fail on the files of one folder, as a failing disk does:
//
//   FAILING_IO_CALL    write, fdatasync, fsync or ftruncate
//   FAILING_IO_FOLDER  the folder's absolute path
//   FAILING_IO_ERRNO   the error, a number (EIO when not given)
//
// Every other call, and that call on any other file, goes to the system.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename Call>
Call Next(const char* name) {
  return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

// Whether `call` on `fd` is the one to fail.
bool Fails(const char* call, int fd) {
  const char* failing = std::getenv("FAILING_IO_CALL");
  const char* folder = std::getenv("FAILING_IO_FOLDER");
  if (failing == nullptr || folder == nullptr || std::strcmp(failing, call) != 0) return false;
  char path[4096];
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(self.c_str(), path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  const std::string inside = std::string(folder) + '/';
  if (std::strncmp(path, inside.c_str(), inside.size()) != 0) return false;
  const char* error = std::getenv("FAILING_IO_ERRNO");
  errno = error != nullptr ? std::atoi(error) : EIO;
  return true;
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buf, size_t count) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  if (Fails("write", fd)) return -1;
  return next(fd, buf, count);
}

int fdatasync(int fd) {
  static const auto next = Next<int (*)(int)>("fdatasync");
  if (Fails("fdatasync", fd)) return -1;
  return next(fd);
}

int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  if (Fails("fsync", fd)) return -1;
  return next(fd);
}

int ftruncate(int fd, off_t length) {
  static const auto next = Next<int (*)(int, off_t)>("ftruncate");
  if (Fails("ftruncate", fd)) return -1;
  return next(fd, length);
}

}  // extern "C"
