// Preloaded into the real program (LD_PRELOAD) to make system calls fail
// on the files of one folder, as a failing disk does:
//
//   FAILING_IO_CALL    write, fdatasync, fsync or ftruncate, or several
//                      with their own errors: "fdatasync:28,ftruncate:5"
//   FAILING_IO_FOLDER  the folder's absolute path
//   FAILING_IO_ERRNO   the error of a call without its own, a number (EIO
//                      when not given)
//
// Every other call, and those calls on any other file, go to the system.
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

// The error `call` is to fail with, where it is one of the failing calls;
// 0 where it is not.
int ErrorOf(const char* call) {
  const char* failing = std::getenv("FAILING_IO_CALL");
  if (failing == nullptr) return 0;
  const std::size_t length = std::strlen(call);
  for (const char* at = failing; *at != '\0';) {
    const char* end = std::strchr(at, ',');
    if (end == nullptr) end = at + std::strlen(at);
    if (std::strncmp(at, call, length) == 0 && (at[length] == ':' || at + length == end)) {
      if (at[length] == ':') return std::atoi(at + length + 1);
      const char* error = std::getenv("FAILING_IO_ERRNO");
      return error != nullptr ? std::atoi(error) : EIO;
    }
    at = *end == ',' ? end + 1 : end;
  }
  return 0;
}

// Whether `call` on `fd` is to fail; errno is then set.
bool Fails(const char* call, int fd) {
  const char* folder = std::getenv("FAILING_IO_FOLDER");
  const int error = ErrorOf(call);
  if (folder == nullptr || error == 0) return false;
  char path[4096];
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(self.c_str(), path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  const std::string inside = std::string(folder) + '/';
  if (std::strncmp(path, inside.c_str(), inside.size()) != 0) return false;
  errno = error;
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
