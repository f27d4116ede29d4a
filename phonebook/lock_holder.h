// Who holds a lock on a file: what a write that must wait tells the user.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace phonebook {

// A process holding a write lock, as far as the system tells this user.
struct LockHolder {
  pid_t pid = 0;        // 0: not known (another user's process, no /proc)
  std::string program;  // its name (/proc/PID/comm); empty when not known
};

// The process other than this one that holds a write lock on the open file
// `fd`, which `st` describes: the lock's owner that fcntl names, else the
// process among this user's whose open file carries the lock (an
// open-file-description lock names no process of its own).
LockHolder FindLockHolder(int fd, const struct stat& st);

}  // namespace phonebook
