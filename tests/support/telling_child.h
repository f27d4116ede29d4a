// A child process that tells its parent when it has got somewhere: a fork
// with a pipe that carries one byte.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace phonebook::testing {

class TellingChild {
 public:
  // What the child runs: it calls `tell` once it is ready, with a byte for
  // the parent; what it returns is its exit status.
  using Body = std::function<int(const std::function<void(char)>& tell)>;

  explicit TellingChild(const Body& body) {
    int ends[2];
    if (pipe(ends) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ends[0]);
      const auto tell = [fd = ends[1]](char byte) {
        if (write(fd, &byte, 1) != 1) _exit(98);
      };
      int status = 1;
      try {
        status = body(tell);
      } catch (...) {
        status = 1;
      }
      _exit(status);
    }
    close(ends[1]);
    heard_from_ = ends[0];
  }
  ~TellingChild() {
    if (heard_from_ >= 0) close(heard_from_);
  }
  TellingChild(const TellingChild&) = delete;
  TellingChild& operator=(const TellingChild&) = delete;

  // The child's process, or -1 when it could not be started.
  pid_t Pid() const { return pid_; }

  // Waits for the byte the child tells; nothing when it ended first.
  std::optional<char> Heard() {
    char byte = 0;
    if (heard_from_ < 0 || read(heard_from_, &byte, 1) != 1) return std::nullopt;
    return byte;
  }

  // Waits for the child to end: its wait status.
  int Wait() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) != pid_) return -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int heard_from_ = -1;
};

}  // namespace phonebook::testing
