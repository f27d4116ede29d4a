#include "phonebook/lock_holder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace phonebook {
namespace {

struct CloseDirectory {
  void operator()(DIR* dir) const { closedir(dir); }
};
using Directory = std::unique_ptr<DIR, CloseDirectory>;

std::string ProgramOf(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Whether the open file of `fdinfo` (a /proc/PID/fdinfo/N) carries a write
// lock on the file named `key` ("MAJ:MIN:INODE", as the kernel writes it).
bool CarriesWriteLock(const std::string& fdinfo, const std::string& key) {
  std::ifstream in(fdinfo);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("lock:", 0) != 0) continue;
    std::istringstream fields(line);
    std::string word;
    bool write = false;
    while (fields >> word) {
      if (word == "WRITE") write = true;
      if (word == key) return write;
    }
  }
  return false;
}

// The first process of those this user may look into that has an open file
// carrying the lock; 0 when none does.
pid_t ScanForHolder(const std::string& key) {
  const Directory proc(opendir("/proc"));
  if (!proc) return 0;
  const pid_t self = getpid();
  while (const dirent* process = readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(process->d_name, &end, 10);
    if (end == process->d_name || *end != '\0' || pid == self) continue;
    const std::string fdinfo = std::string("/proc/") + process->d_name + "/fdinfo";
    const Directory files(opendir(fdinfo.c_str()));
    if (!files) continue;  // another user's, or gone
    while (const dirent* file = readdir(files.get())) {
      if (file->d_name[0] == '.') continue;
      if (CarriesWriteLock(fdinfo + "/" + file->d_name, key)) return static_cast<pid_t>(pid);
    }
  }
  return 0;
}

}  // namespace

LockHolder FindLockHolder(int fd, const struct stat& st) {
  LockHolder holder;
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  // A process-associated lock names its owner; an open-file-description
  // one gives -1.
  if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK && probe.l_pid > 0) {
    holder.pid = probe.l_pid;
  } else {
    char key[64];
    std::snprintf(key, sizeof key, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    holder.pid = ScanForHolder(key);
  }
  if (holder.pid > 0) holder.program = ProgramOf(holder.pid);
  return holder;
}

}  // namespace phonebook
