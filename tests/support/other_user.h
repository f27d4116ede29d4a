// Running a piece of a test as another user, in a child process.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace phonebook::testing {

inline constexpr uid_t kNobody = 65534;
inline constexpr uid_t kSomeoneElse = 65533;

// Runs `action` in a child process as `uid` (with `gid` as its only group)
// and returns the child's exit status: what `action` returns, -1 when the
// child did not end normally, 99 when it could not become that user.
inline int RunAs(uid_t uid, gid_t gid, const std::function<int()>& action) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(99);
    _exit(action());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace phonebook::testing
