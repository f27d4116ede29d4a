#include "phonebook/whole_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "phonebook/io_error.h"

namespace phonebook {
namespace {

[[noreturn]] void ThrowErrno() { throw IoError::FromErrno(errno); }

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A writer's own names in one process: two writers of one path at once
// (a sync's state and a relayed one) never share one.
std::atomic<unsigned> next_own_name{0};

// Whether the process that made an own name with `pid` in it has ended, so
// that its file can only be a leftover.
bool Ended(long pid) {
  return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes the files that writers of `path` killed before their end left,
// where they are this user's regular files: nothing another user put
// there, and no link, is ever followed or removed.
void RemoveLeftovers(FileSystem& fs, const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string prefix = OwnNamePrefix(path);
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    if (end == nullptr || *end != '-' || pid == ::getpid() || !Ended(pid)) continue;
    const std::string leftover = folder + '/' + name;
    struct stat st;
    if (fs.Lstat(leftover, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
      fs.Unlink(leftover);
    }
  }
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string OwnNamePrefix(const std::string& path) {
  // Room in a name of at most 255 bytes for the rest of an own name.
  constexpr std::size_t kMostOfTheName = 200;
  return '.' + BaseOf(path).substr(0, kMostOfTheName) + ".new-by-phonebook-";
}

WholeFileWriter::WholeFileWriter(FileSystem& fs, std::string path, mode_t mode)
    : fs_(fs), path_(std::move(path)), folder_(FolderOf(path_)), file_(fs, -1) {
  RemoveLeftovers(fs_, path_);
  own_name_ = folder_ + '/' + OwnNamePrefix(path_) + std::to_string(::getpid()) + '-' +
              std::to_string(next_own_name++);
  file_ = FileDescriptor(fs_, fs_.Open(folder_, O_TMPFILE | O_WRONLY, mode));
  if (file_.IsOpen()) return;
  // File systems and kernels without unnamed files.
  if (errno != EOPNOTSUPP && errno != EISDIR) ThrowErrno();
  file_ = FileDescriptor(fs_, fs_.Open(own_name_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
  if (!file_.IsOpen()) ThrowErrno();
  named_ = true;
}

WholeFileWriter::~WholeFileWriter() { Abandon(); }

void WholeFileWriter::Abandon() {
  if (std::exchange(named_, false)) fs_.Unlink(own_name_);
  file_.Close();
}

void WholeFileWriter::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = fs_.Write(file_.Get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno();
    }
    if (n == 0) throw IoError(kNoRoomOnDisk);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void WholeFileWriter::TakeOwnerAndMode(const struct stat& old) {
  // The group alone where the owner may not be given away.
  if (::fchown(file_.Get(), old.st_uid, old.st_gid) != 0) {
    [[maybe_unused]] const int group_kept = ::fchown(file_.Get(), ::geteuid(), old.st_gid);
  }
  [[maybe_unused]] const int mode_kept = ::fchmod(file_.Get(), old.st_mode & 07777);
}

void WholeFileWriter::Commit() {
  if (fs_.Fdatasync(file_.Get()) != 0) ThrowErrno();
  if (!named_) {
    if (fs_.LinkUnnamed(file_.Get(), own_name_) != 0) {
      // A leftover of an ended process that had this one's number.
      if (errno != EEXIST || fs_.Unlink(own_name_) != 0 ||
          fs_.LinkUnnamed(file_.Get(), own_name_) != 0) {
        ThrowErrno();
      }
    }
    named_ = true;
  }
  if (fs_.Rename(own_name_, path_) != 0) ThrowErrno();
  named_ = false;
  if (file_.Close() != 0) ThrowErrno();
  // Until the folder is flushed, a power cut may bring the old file back.
  FileDescriptor folder(fs_, fs_.Open(folder_, O_RDONLY | O_DIRECTORY, 0));
  if (folder.IsOpen() && fs_.Fsync(folder.Get()) != 0) ThrowErrno();
}

void ReplaceWholeFile(FileSystem& fs, const std::string& path, std::string_view bytes,
                      mode_t mode) {
  WholeFileWriter writer(fs, path, mode);
  writer.Append(bytes);
  writer.Commit();
}

}  // namespace phonebook
