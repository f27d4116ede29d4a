#include "phonebook/data_file.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace phonebook {
namespace {

constexpr int kMaxLinkHops = 40;
constexpr char kTempSuffix[] = ".tmp";

[[noreturn]] void ThrowErrno() { throw IoError::FromErrno(errno); }

// Runs `steps` on the open descriptor `fd` and closes it in every case. The
// first failure is the one reported; a failed close is reported only when
// everything before it went well.
template <class Steps>
void CloseAfter(FileSystem& fs, int fd, Steps steps) {
  try {
    steps();
  } catch (...) {
    fs.Close(fd);
    throw;
  }
  if (fs.Close(fd) != 0) ThrowErrno();
}

// A file without any write permission bit counts as read-only even for a
// user, such as root, whom the system lets write to it.
bool IsMarkedReadOnly(const struct stat& st) {
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// The file that `path` names once every symbolic link is followed. The file
// itself need not exist.
std::string FollowLinks(FileSystem& fs, std::string path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    char target[PATH_MAX];
    const ssize_t n = fs.ReadLink(path, target, sizeof target);
    if (n < 0) {
      if (errno == EINVAL || errno == ENOENT) return path;  // not a link, or nothing there
      ThrowErrno();
    }
    if (static_cast<std::size_t>(n) == sizeof target) throw IoError::FromErrno(ENAMETOOLONG);
    std::string next(target, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    if (next.front() != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
    path = std::move(next);
  }
  throw IoError::FromErrno(ELOOP);
}

// Reads `count` whole records from `fd` onto the end of `records`.
template <class Records>
void ReadRecords(FileSystem& fs, int fd, std::size_t count, Records& records) {
  const std::size_t first = records.size();
  records.resize(first + count);
  char* dest = reinterpret_cast<char*>(records.data() + first);
  const std::size_t total = count * kRecordSize;
  std::size_t done = 0;
  while (done < total) {
    const ssize_t n = fs.Read(fd, dest + done, total - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const IoError error = n == 0 ? IoError(kReadBeyondEndOfFile) : IoError::FromErrno(errno);
    // Keep what was read, with the entry that was being read zero-filled
    // behind its last byte read.
    const std::size_t kept = done / kRecordSize + 1;
    std::memset(dest + done, 0, kept * kRecordSize - done);
    records.resize(first + kept);
    throw error;
  }
}

void WriteAll(FileSystem& fs, int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = fs.Write(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      throw IoError(kDiskFull);
    } else if (errno != EINTR) {
      ThrowErrno();
    }
  }
}

// Makes the rename itself durable. The new content is already complete
// on disk, so a failure here is not worth reporting.
void SyncDirectory(FileSystem& fs, const std::string& file) {
  const int fd = fs.Open(DirectoryOf(file), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return;
  fs.Fsync(fd);
  fs.Close(fd);
}

}  // namespace

void LoadPhoneBook(TPhoneBook& book, FileSystem& fs) {
  book.load_error_.reset();
  const int fd = fs.Open(kDataFileName, O_RDWR, 0);
  if (fd < 0) {
    const IoError error = IoError::FromErrno(errno);
    if (error.code() != kFileNotFound) book.load_error_ = error;
    throw error;
  }
  try {
    CloseAfter(fs, fd, [&] {
      struct stat st;
      if (fs.Fstat(fd, &st) != 0) ThrowErrno();
      if (IsMarkedReadOnly(st)) throw IoError(kAccessDenied);
      const auto count = static_cast<std::size_t>(st.st_size) / kRecordSize;
      book.Reserve(count);
      ReadRecords(fs, fd, count, book.records_);
    });
    // Copy the numbers for the searches now, while the user waits anyway,
    // not at the first add.
    book.CopyNewPhones();
  } catch (const IoError& error) {
    book.load_error_ = error;
    throw;
  }
}

void LoadPhoneBook(TPhoneBook& book) { LoadPhoneBook(book, DefaultFileSystem()); }

void SavePhoneBook(const TPhoneBook& book, FileSystem& fs) {
  if (book.load_error_) throw *book.load_error_;

  const std::string target = FollowLinks(fs, kDataFileName);
  bool keep_mode = false;
  mode_t mode = 0666;
  struct stat st;
  if (fs.Stat(target, &st) == 0) {
    if (IsMarkedReadOnly(st)) throw IoError(kAccessDenied);
    if (fs.Access(target, W_OK) != 0) ThrowErrno();
    keep_mode = true;
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    ThrowErrno();
  }

  // A temporary file left by a save that was cut short is simply replaced.
  const std::string temp = target + kTempSuffix;
  fs.Unlink(temp);
  const int fd = fs.Open(temp, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (fd < 0) ThrowErrno();
  try {
    CloseAfter(fs, fd, [&] {
      // The creation mode passed the umask; the old file's bits are kept whole.
      if (keep_mode && fs.Fchmod(fd, mode) != 0) ThrowErrno();
      const auto records = book.Records();
      WriteAll(fs, fd, reinterpret_cast<const char*>(records.data()), records.size_bytes());
      if (fs.Fsync(fd) != 0) ThrowErrno();
    });
    if (fs.Rename(temp, target) != 0) ThrowErrno();
  } catch (...) {
    fs.Unlink(temp);
    throw;
  }
  SyncDirectory(fs, target);
}

void SavePhoneBook(const TPhoneBook& book) { SavePhoneBook(book, DefaultFileSystem()); }

}  // namespace phonebook
