// A second process holding a write lock on the data file, as another
// program does.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace phonebook::testing {

class LockHolderProcess {
 public:
  // Starts `command`, which takes the lock on "myZelmo.dat" in the working
  // directory and then writes "L" to its standard output; with no command,
  // a child of the test's that takes an open-file-description lock. Returns
  // once the lock is held.
  explicit LockHolderProcess(const std::vector<std::string>& command = {}) {
    int ends[2];
    if (pipe(ends) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(ends[1], STDOUT_FILENO);
      close(ends[0]);
      if (!command.empty()) {
        std::vector<char*> argv;
        for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
      }
      const int fd = open("myZelmo.dat", O_RDWR);
      struct flock whole = {};
      whole.l_type = F_WRLCK;
      if (fcntl(fd, F_OFD_SETLKW, &whole) != 0 || write(STDOUT_FILENO, "L", 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ends[1]);
    char byte = 0;
    const bool told = read(ends[0], &byte, 1) == 1 && byte == 'L';
    close(ends[0]);
    EXPECT_TRUE(told) << "the holder never took the lock";
  }
  ~LockHolderProcess() { Release(); }
  LockHolderProcess(const LockHolderProcess&) = delete;
  LockHolderProcess& operator=(const LockHolderProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // Ends the process, and with it the lock.
  void Release() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace phonebook::testing
