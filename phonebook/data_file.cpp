#include "phonebook/data_file.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace phonebook {
namespace {

constexpr int kMaxLinkHops = 40;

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

// Only a regular file may be read or written as the data file; a device or
// a FIFO in its place is someone else's.
void RequireDataFile(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) throw IoError(kAccessDenied);
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// Fills `records` from `fd`. Returns how many entries to keep: all of them,
// or after a failed read those read whole and the one that was being read,
// zero-filled behind its last byte read, with the failure in `error`.
std::size_t ReadRecords(FileSystem& fs, int fd, std::span<TPhoneRecord> records,
                        std::optional<IoError>& error) {
  char* dest = reinterpret_cast<char*>(records.data());
  const std::size_t total = records.size_bytes();
  std::size_t done = 0;
  while (done < total) {
    const ssize_t n = fs.Read(fd, dest + done, total - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    error = n == 0 ? IoError(kReadBeyondEndOfFile) : IoError::FromErrno(errno);
    const std::size_t kept = done / kRecordSize + 1;
    std::memset(dest + done, 0, kept * kRecordSize - done);
    return kept;
  }
  return records.size();
}

// Writes all of `data` at the file's current offset, or at `offset` when
// one is given.
void WriteAll(FileSystem& fs, int fd, const char* data, std::size_t size,
              std::optional<off_t> offset = std::nullopt) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n =
        offset ? fs.Pwrite(fd, data + done, size - done, *offset + static_cast<off_t>(done))
               : fs.Write(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      throw IoError(kDiskFull);
    } else if (errno != EINTR) {
      ThrowErrno();
    }
  }
}

// Makes a rename durable. The new content is already complete on disk, so
// a failure here is not worth reporting.
void SyncDirectory(FileSystem& fs, const std::string& file) {
  const int fd = fs.Open(DirectoryOf(file), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return;
  fs.Fsync(fd);
  fs.Close(fd);
}

off_t BytesOf(std::size_t records) { return static_cast<off_t>(records * kRecordSize); }

}  // namespace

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

bool DataFile::Identity::operator==(const Identity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

DataFile::Identity DataFile::IdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

void DataFile::LoadPhoneBook(TPhoneBook& book) {
  load_error_.reset();
  loaded_.reset();
  try {
    Load(book);
  } catch (const IoError& error) {
    if (error.Code() != kFileNotFound) load_error_ = error;
    throw;
  } catch (const std::bad_alloc&) {
    load_error_ = IoError(kNotEnoughMemory);
  } catch (const std::length_error&) {
    load_error_ = IoError(kNotEnoughMemory);
  }
  if (load_error_) throw *load_error_;
}

void DataFile::Load(TPhoneBook& book) {
  // Looked at before it is opened: opening a device may have effects of
  // its own, and opening a FIFO may wait for a writer.
  struct stat st;
  if (fs_.Stat(kDataFileName, &st) != 0) ThrowErrno();
  RequireDataFile(st);
  const int fd = fs_.Open(kDataFileName, O_RDWR | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) ThrowErrno();
  CloseAfter(fs_, fd, [&] {
    if (fs_.Fstat(fd, &st) != 0) ThrowErrno();
    RequireDataFile(st);  // it may have been swapped since it was looked at
    if (IsMarkedReadOnly(st)) throw IoError(kAccessDenied);
    const auto count = static_cast<std::size_t>(st.st_size) / kRecordSize;
    const std::size_t first = book.Count();
    std::optional<IoError> read_error;
    book.AppendMany(count, [&](std::span<TPhoneRecord> records) {
      return ReadRecords(fs_, fd, records, read_error);
    });
    if (read_error) throw *read_error;
    loaded_ = IdentityOf(st);
    loaded_first_ = first;
    loaded_count_ = count;
  });
}

void DataFile::SavePhoneBook(const TPhoneBook& book) {
  if (load_error_) throw *load_error_;

  const std::string target = FollowLinks(fs_, kDataFileName);
  struct stat st;
  if (fs_.Stat(target, &st) != 0) {
    if (errno != ENOENT) ThrowErrno();
    ReplaceWhole(target, nullptr, book);
    return;
  }
  RequireDataFile(st);
  if (IsMarkedReadOnly(st)) throw IoError(kAccessDenied);
  if (fs_.Access(target, W_OK) != 0) ThrowErrno();
  if (AppendInPlace(target, book)) return;
  ReplaceWhole(target, &st, book);
}

// Writes the entries added since the load behind the loaded ones, when the
// file is still exactly as it was loaded. Returns false, having changed
// nothing, when it is not.
bool DataFile::AppendInPlace(const std::string& path, const TPhoneBook& book) {
  if (!loaded_ || loaded_first_ != 0 || book.Count() < loaded_count_) return false;
  struct stat st;
  if (fs_.Stat(path, &st) != 0 || !(IdentityOf(st) == *loaded_)) return false;

  const off_t whole = BytesOf(loaded_count_);
  const auto added = book.Records().subspan(loaded_count_);
  // Nothing to add and no tail to cut: the file already is the book.
  if (added.empty() && st.st_size == whole) return true;

  const int fd = fs_.Open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) ThrowErrno();
  try {
    if (fs_.Fstat(fd, &st) != 0) ThrowErrno();
    if (!(IdentityOf(st) == *loaded_)) {
      fs_.Close(fd);
      return false;
    }
    if (st.st_size > whole && fs_.Ftruncate(fd, whole) != 0) ThrowErrno();
    try {
      WriteAll(fs_, fd, reinterpret_cast<const char*>(added.data()), added.size_bytes(), whole);
      if (fs_.Fsync(fd) != 0) ThrowErrno();
    } catch (const IoError&) {
      // A failed save leaves the loaded entries only, not a part of the
      // new ones that the user is told were not saved.
      fs_.Ftruncate(fd, whole);
      fs_.Fsync(fd);
      throw;
    }
  } catch (...) {
    fs_.Close(fd);
    throw;
  }
  // The entries are on disk: a failing close cannot take them back.
  fs_.Close(fd);
  return true;
}

// Writes the whole book beside the file at `path` and renames it over the
// file, keeping the old file's mode and, where allowed, its owner.
void DataFile::ReplaceWhole(const std::string& path, const struct stat* old_file,
                            const TPhoneBook& book) {
  const mode_t mode = old_file ? old_file->st_mode & 07777 : 0666;
  // A temporary file left by a save that was cut short is simply replaced.
  const std::string temp = TempFileFor(path);
  fs_.Unlink(temp);
  const int fd = fs_.Open(temp, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (fd < 0) ThrowErrno();
  try {
    CloseAfter(fs_, fd, [&] {
      if (old_file) {
        // Only root may give a file away; anyone else keeps the owner the
        // file gets anyway when it was theirs.
        fs_.Fchown(fd, old_file->st_uid, old_file->st_gid);
        // The creation mode passed the umask; the old file's bits are kept whole.
        if (fs_.Fchmod(fd, mode) != 0) ThrowErrno();
      }
      const auto records = book.Records();
      WriteAll(fs_, fd, reinterpret_cast<const char*>(records.data()), records.size_bytes());
      if (fs_.Fsync(fd) != 0) ThrowErrno();
    });
    // Another program may have put something else in the file's place
    // since it was looked at; a rename would destroy it.
    struct stat now;
    if (fs_.Stat(path, &now) == 0) RequireDataFile(now);
    if (fs_.Rename(temp, path) != 0) ThrowErrno();
  } catch (...) {
    fs_.Unlink(temp);
    throw;
  }
  SyncDirectory(fs_, path);
}

}  // namespace phonebook
