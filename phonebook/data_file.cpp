#include "phonebook/data_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <set>
#include <stdexcept>
#include <string>

#include "phonebook/phone_index.h"

namespace phonebook {
namespace {

[[noreturn]] void ThrowErrno() { throw IoError::FromErrno(errno); }

// Inside a handler of a failed write: the undoing step failed too. Both
// are reported, the write's failure nested in the undoing's.
[[noreturn]] void ThrowUndoFailed() { std::throw_with_nested(IoError::FromErrno(errno)); }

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

off_t BytesOf(std::size_t records) { return static_cast<off_t>(records * kRecordSize); }

std::size_t WholeRecordsOf(const struct stat& st) {
  return static_cast<std::size_t>(st.st_size) / kRecordSize;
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

// The numbers of the first `records` records of `fd`, read from its start,
// sorted. Throws IoError when they cannot all be read.
std::vector<PhoneKey> SortedPhonesOf(FileSystem& fs, int fd, std::size_t records) {
  std::vector<PhoneKey> keys;
  keys.reserve(records);
  std::vector<TPhoneRecord> chunk(std::min<std::size_t>(records, 4096));
  while (keys.size() < records) {
    const auto part = std::span(chunk).first(std::min(chunk.size(), records - keys.size()));
    std::optional<IoError> error;
    ReadRecords(fs, fd, part, error);
    if (error) throw *error;
    for (const TPhoneRecord& entry : part) keys.push_back(PhoneKeyOf(entry.Phone));
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Writes all of `data` at `offset`.
void WriteAll(FileSystem& fs, int fd, const void* data, std::size_t size, off_t offset) {
  const char* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = fs.Pwrite(fd, bytes + done, size - done, offset + static_cast<off_t>(done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      throw IoError(kDiskFull);
    } else if (errno != EINTR) {
      ThrowErrno();
    }
  }
}

// Makes a new file's name durable: without it a power cut may lose the
// file although its content is on the disk. A folder the user may not
// read cannot be flushed and is taken as it is.
void SyncDirectoryOf(FileSystem& fs, const std::string& file) {
  FileDescriptor dir(fs, fs.Open(DirectoryOf(file), O_RDONLY | O_DIRECTORY, 0));
  if (!dir.IsOpen()) return;
  if (fs.Fsync(dir.Get()) != 0) ThrowErrno();
}

}  // namespace

bool DataFile::Identity::operator==(const Identity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

DataFile::Identity DataFile::IdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

void DataFile::LoadPhoneBook() {
  if (!book_.Empty()) throw std::logic_error("the data file is loaded into an empty book only");
  load_error_.reset();
  known_.reset();
  try {
    Load();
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

void DataFile::Load() {
  // Looked at before it is opened: opening a device may have effects of
  // its own, and opening a FIFO may wait for a writer.
  struct stat st;
  if (fs_.Stat(kDataFileName, &st) != 0) ThrowErrno();
  RequireDataFile(st);
  FileDescriptor file(fs_, fs_.Open(kDataFileName, O_RDWR | O_NONBLOCK | O_NOCTTY, 0));
  if (!file.IsOpen()) ThrowErrno();
  if (fs_.Fstat(file.Get(), &st) != 0) ThrowErrno();
  RequireDataFile(st);  // it may have been swapped since it was looked at
  if (IsMarkedReadOnly(st)) throw IoError(kAccessDenied);
  const std::size_t count = WholeRecordsOf(st);
  std::optional<IoError> read_error;
  book_.AppendMany(count, [&](std::span<TPhoneRecord> records) {
    return ReadRecords(fs_, file.Get(), records, read_error);
  });
  if (read_error) throw *read_error;
  if (file.Close() != 0) ThrowErrno();
  known_ = IdentityOf(st);
  known_records_ = count;
  written_ = count;
}

void DataFile::AddEntry(const TPhoneRecord& entry) {
  book_.Append(entry);
  WriteMissing();
}

void DataFile::AddEntries(std::span<const TPhoneRecord> entries) {
  book_.AppendMany(entries.size(), [entries](std::span<TPhoneRecord> room) {
    std::copy(entries.begin(), entries.end(), room.begin());
    return entries.size();
  });
  WriteMissing();
}

void DataFile::SavePhoneBook() { WriteMissing(); }

void DataFile::WriteMissing() {
  if (load_error_) throw *load_error_;

  const std::string target = FollowLinks(fs_, kDataFileName);
  struct stat st;
  if (fs_.Stat(target, &st) != 0) {
    if (errno != ENOENT) ThrowErrno();
    CreateWithBook(target);
    return;
  }
  RequireDataFile(st);
  if (IsMarkedReadOnly(st)) throw IoError(kAccessDenied);
  const bool unchanged = known_ && IdentityOf(st) == *known_;
  if (unchanged && written_ == book_.Count() && st.st_size == BytesOf(known_records_)) return;
  if (fs_.Access(target, W_OK) != 0) ThrowErrno();
  AppendMissing(target);
}

void DataFile::CreateWithBook(const std::string& path) {
  FileDescriptor file(fs_, fs_.Open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666));
  if (!file.IsOpen()) {
    // Another program made it since it was looked for: its entries stay.
    if (errno == EEXIST) return AppendMissing(path);
    ThrowErrno();
  }
  const auto records = book_.Records();
  try {
    WriteAll(fs_, file.Get(), records.data(), records.size_bytes(), 0);
    if (fs_.Fdatasync(file.Get()) != 0) ThrowErrno();
    SyncDirectoryOf(fs_, path);
  } catch (const IoError&) {
    // No file was there before, and none that was not written whole is.
    file.Close();
    if (fs_.Unlink(path) != 0) ThrowUndoFailed();
    throw;
  }
  Remember(file.Get());
  written_ = records.size();
}

void DataFile::AppendMissing(const std::string& path) {
  FileDescriptor file(fs_, fs_.Open(path, O_RDWR | O_NONBLOCK | O_NOCTTY, 0));
  if (!file.IsOpen()) ThrowErrno();
  const int fd = file.Get();
  struct stat st;
  if (fs_.Fstat(fd, &st) != 0) ThrowErrno();
  RequireDataFile(st);  // it may have been swapped since it was looked at
  if (IsMarkedReadOnly(st)) throw IoError(kAccessDenied);

  const bool unchanged = known_ && IdentityOf(st) == *known_;
  const std::vector<TPhoneRecord> missing = MissingFrom(fd, st, unchanged);
  const off_t whole = BytesOf(WholeRecordsOf(st));
  if (missing.empty() && st.st_size == whole) {
    Remember(fd);
    written_ = book_.Count();
    return;
  }
  try {
    if (st.st_size > whole && fs_.Ftruncate(fd, whole) != 0) ThrowErrno();
    WriteAll(fs_, fd, missing.data(), missing.size() * kRecordSize, whole);
    if (fs_.Fdatasync(fd) != 0) ThrowErrno();
  } catch (const IoError&) {
    // Nothing of a failed write stays behind, not even a part of an entry.
    if (fs_.Ftruncate(fd, whole) != 0 || fs_.Fdatasync(fd) != 0) {
      known_.reset();
      ThrowUndoFailed();
    }
    // The file is again what was known of it; one that had changed is
    // compared with the book afresh at the next write.
    if (unchanged) {
      Remember(fd);
    } else {
      known_.reset();
    }
    throw;
  }
  // The entries are on the disk: a failing close cannot take them back.
  Remember(fd);
  written_ = book_.Count();
}

std::vector<TPhoneRecord> DataFile::MissingFrom(int fd, const struct stat& st, bool unchanged) {
  if (unchanged) {
    const auto added = book_.Records().subspan(written_);
    return {added.begin(), added.end()};
  }
  // Another program changed, replaced or made the file since this object
  // last knew it. The book only grows, so the file keeps all it holds and
  // gains every entry whose number it lacks.
  const std::vector<PhoneKey> held = SortedPhonesOf(fs_, fd, WholeRecordsOf(st));
  std::set<PhoneKey> added;
  std::vector<TPhoneRecord> missing;
  for (const TPhoneRecord& entry : book_.Records()) {
    const PhoneKey key = PhoneKeyOf(entry.Phone);
    if (std::binary_search(held.begin(), held.end(), key) || !added.insert(key).second) continue;
    missing.push_back(entry);
  }
  return missing;
}

void DataFile::Remember(int fd) {
  struct stat st;
  if (fs_.Fstat(fd, &st) != 0) {
    known_.reset();
    return;
  }
  known_ = IdentityOf(st);
  known_records_ = WholeRecordsOf(st);
}

}  // namespace phonebook
