#include "phonebook/data_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "phonebook/phone_set.h"
#include "phonebook/shared_folder.h"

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

// What a refused open for writing says when the file may only be read.
bool MeansReadOnly(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Only a regular file may be read or written as the data file; a device or
// a FIFO in its place is someone else's.
void RequireDataFile(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) throw IoError(kAccessDenied);
}

off_t BytesOf(std::size_t records) { return static_cast<off_t>(records * kRecordSize); }

std::size_t WholeRecordsOf(const struct stat& st) {
  return static_cast<std::size_t>(st.st_size) / kRecordSize;
}

// The characters a stored number is made of: its digits, the fixed
// characters of the number field and the space of an empty position.
bool IsStoredNumberCharacter(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '(' || c == ')' || c == ' ';
}

// Whether the phone slot at the start of `bytes` can be one this program
// stored: a length of at most 15 and only a stored number's characters,
// as far as the bytes go.
bool CanBePhoneSlot(std::string_view bytes) {
  if (bytes.empty()) return true;
  const std::size_t phone_length = static_cast<unsigned char>(bytes[offsetof(TPhoneRecord, Phone)]);
  if (phone_length > kPhoneCapacity) return false;
  for (std::size_t i = 1; i <= phone_length && i < bytes.size(); ++i) {
    if (!IsStoredNumberCharacter(bytes[i])) return false;
  }
  return true;
}

// Whether `tail`, shorter than a record, can be the beginning of one that
// this program wrote, as a write cut short leaves it.
bool CanBeginRecord(std::string_view tail) {
  if (!CanBePhoneSlot(tail)) return false;
  const auto byte_at = [tail](std::size_t offset) {
    return static_cast<unsigned char>(tail[offset]);
  };
  if (tail.size() > offsetof(TPhoneRecord, Mobile) && byte_at(offsetof(TPhoneRecord, Mobile)) > 1) {
    return false;
  }
  const struct {
    std::size_t offset;
    std::size_t capacity;
  } slots[] = {{offsetof(TPhoneRecord, FirstName), kNameCapacity},
               {offsetof(TPhoneRecord, Patronymic), kNameCapacity},
               {offsetof(TPhoneRecord, Surname), kNameCapacity},
               {offsetof(TPhoneRecord, Address), kAddressCapacity}};
  for (const auto& slot : slots) {
    if (tail.size() > slot.offset && byte_at(slot.offset) > slot.capacity) return false;
  }
  return true;
}

// Whether a file that begins with `start` is a phone book: its first record
// when it has a whole one (a damaged length further on is the damage of a
// phone book, and a short tail behind whole records is what a write cut
// short left), else its few bytes as the beginning of one. Text, images,
// archives, databases and programs all fail on their first bytes.
bool IsPhoneBookStart(std::string_view start, bool has_whole_record) {
  return has_whole_record ? CanBePhoneSlot(start) : CanBeginRecord(start);
}

// Fills `records` from `fd`, from the byte `at` on. Returns how many entries
// to keep: all of them, or after a failed read those read whole and the one
// that was being read, zero-filled behind its last byte read, with the
// failure in `error`.
//
// A large book is read in parts side by side, each on a thread of its own:
// the time of a load into fresh memory is mostly the system's providing
// that memory, page by page, which several threads have done several
// times as fast (a million entries: two parts; ten million: eight).
std::size_t ReadRecords(FileSystem& fs, int fd, std::span<TPhoneRecord> records, off_t at,
                        std::optional<IoError>& error) {
  constexpr std::size_t kLeastPart = std::size_t{64} << 20;
  constexpr std::size_t kMostParts = 8;
  constexpr std::size_t kPageRun = std::size_t{2} << 20;  // a part ends where a huge page does
  char* dest = reinterpret_cast<char*>(records.data());
  const std::size_t total = records.size_bytes();
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t parts =
      std::clamp<std::size_t>(total / kLeastPart, 1, std::min(kMostParts, processors));
  const std::size_t part_size = (total / parts + kPageRun - 1) / kPageRun * kPageRun;

  struct Part {
    std::size_t done = 0;  // read up to here
    std::size_t to = 0;
    int error = 0;  // why it stopped short; 0: the file ended
  };
  std::vector<Part> plan(parts);
  for (std::size_t i = 0; i < parts; ++i) {
    plan[i].done = std::min(total, i * part_size);
    plan[i].to = std::min(total, (i + 1) * part_size);
  }
  const auto read = [&fs, fd, dest, at](Part& part) {
    while (part.done < part.to) {
      const ssize_t n =
          fs.Pread(fd, dest + part.done, part.to - part.done, at + static_cast<off_t>(part.done));
      if (n > 0) {
        part.done += static_cast<std::size_t>(n);
      } else if (n == 0 || errno != EINTR) {
        part.error = n == 0 ? 0 : errno;
        return;
      }
    }
  };
  std::vector<std::thread> readers;
  for (std::size_t i = 1; i < parts; ++i) {
    try {
      readers.emplace_back(read, std::ref(plan[i]));
    } catch (const std::system_error&) {
      read(plan[i]);  // no thread to be had: read here
    }
  }
  read(plan[0]);
  for (std::thread& reader : readers) reader.join();

  // Kept up to the first byte not read.
  for (const Part& part : plan) {
    if (part.done == part.to) continue;
    error = part.error == 0 ? IoError(kReadBeyondEndOfFile) : IoError::FromErrno(part.error);
    const std::size_t kept = part.done / kRecordSize + 1;
    std::memset(dest + part.done, 0, kept * kRecordSize - part.done);
    return kept;
  }
  return records.size();
}

// Reads up to `size` bytes at `offset` into `dest`; fewer where the file
// ends first. Returns how many.
std::size_t ReadInto(FileSystem& fs, int fd, char* dest, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = fs.Pread(fd, dest + done, size - done, offset + static_cast<off_t>(done));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno();
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::string ReadAt(FileSystem& fs, int fd, std::size_t size, off_t offset) {
  std::string bytes(size, '\0');
  bytes.resize(ReadInto(fs, fd, bytes.data(), size, offset));
  return bytes;
}

PhoneSet NumbersOf(std::span<const TPhoneRecord> records) {
  PhoneSet numbers(records.size());
  for (const TPhoneRecord& entry : records) numbers.Insert(entry);
  return numbers;
}

// What a file that another program changed holds, read from its start.
struct FileContent {
  // The numbers of its whole records.
  PhoneSet held;
  // Its entries whose numbers `book` lacks, in file order, each number once.
  std::vector<TPhoneRecord> unknown;
};

FileContent ReadContent(FileSystem& fs, int fd, std::size_t records,
                        std::span<const TPhoneRecord> book) {
  const PhoneSet known = NumbersOf(book);
  FileContent content;
  content.held.Reserve(records);
  std::vector<TPhoneRecord> chunk(std::min<std::size_t>(records, 4096));
  std::size_t read = 0;
  while (read < records) {
    const auto part = std::span(chunk).first(std::min(chunk.size(), records - read));
    if (ReadInto(fs, fd, reinterpret_cast<char*>(part.data()), part.size_bytes(), BytesOf(read)) !=
        part.size_bytes()) {
      throw IoError(kReadBeyondEndOfFile);
    }
    for (const TPhoneRecord& entry : part) {
      // Each number once: the first time the file holds it.
      if (content.held.Insert(entry) && !known.Contains(entry)) content.unknown.push_back(entry);
    }
    read += part.size();
  }
  return content;
}

// Writes all of `size` bytes at the end of the file (`fd` appends),
// counting in `done` how many went out.
void WriteAll(FileSystem& fs, int fd, const void* data, std::size_t size, std::size_t& done) {
  const char* bytes = static_cast<const char*>(data);
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = fs.Write(fd, bytes + written, size - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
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
void SyncWorkingDirectory(FileSystem& fs) {
  FileDescriptor dir(fs, fs.Open(".", O_RDONLY | O_DIRECTORY, 0));
  if (!dir.IsOpen()) return;
  if (fs.Fsync(dir.Get()) != 0) ThrowErrno();
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// How often a write opens the file again when another program puts a new
// file in its place at that moment.
constexpr int kOpenTries = 3;

}  // namespace

DataFileRefused::DataFileRefused(WriteRefusal reason) : IoError(kAccessDenied), reason_(reason) {}

DataFileBusy::DataFileBusy(const LockHolder& holder) : IoError(kLockViolation), holder_(holder) {}

bool DataFile::Identity::operator==(const Identity& other) const {
  const auto same_time = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  return device == other.device && inode == other.inode && size == other.size &&
         same_time(modified, other.modified) && same_time(changed, other.changed);
}

DataFile::Identity DataFile::IdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

void DataFile::LoadPhoneBook() {
  if (!book_.Empty()) throw std::logic_error("the data file is loaded into an empty book only");
  load_error_.reset();
  refusal_.reset();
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

DataFile::OpenFile DataFile::OpenForLoad(struct stat& st) {
  // Looked at before it is opened: opening a device may have effects of
  // its own, and opening a FIFO may wait for a writer.
  if (fs_.Stat(kDataFileName, &st) != 0) ThrowErrno();
  RequireDataFile(st);
  bool writable = true;
  FileDescriptor file = OpenChecked(O_RDWR | O_NONBLOCK | O_NOCTTY);
  if (!file.IsOpen() && MeansReadOnly(errno)) {
    writable = false;
    file = OpenChecked(O_RDONLY | O_NONBLOCK | O_NOCTTY);
  }
  if (!file.IsOpen()) {
    if (errno == EAGAIN || errno == ELOOP) throw DataFileRefused(WriteRefusal::kSwapped);
    ThrowErrno();
  }
  if (fs_.Fstat(file.Get(), &st) != 0) ThrowErrno();
  RequireDataFile(st);  // it may have been swapped since it was looked at
  RequireOwnFile(st);
  return {std::move(file), writable};
}

std::size_t DataFile::ReadInSlices(std::size_t slice, const SliceSink& each) {
  struct stat st;
  OpenFile opened = OpenForLoad(st);
  const std::size_t count = WholeRecordsOf(st);
  std::vector<TPhoneRecord> buffer(std::min(std::max<std::size_t>(slice, 1), count));
  std::size_t read = 0;
  while (read < count) {
    const std::span<TPhoneRecord> records(buffer.data(), std::min(buffer.size(), count - read));
    std::optional<IoError> read_error;
    ReadRecords(fs_, opened.fd.Get(), records, BytesOf(read), read_error);
    if (read_error) throw *read_error;
    read += records.size();
    if (!each(records)) break;
  }
  if (opened.fd.Close() != 0) ThrowErrno();
  return read;
}

void DataFile::Load() {
  struct stat st;
  OpenFile opened = OpenForLoad(st);
  FileDescriptor& file = opened.fd;
  const bool writable = opened.writable;
  const std::size_t count = WholeRecordsOf(st);
  std::optional<IoError> read_error;
  book_.AppendMany(count, [&](std::span<TPhoneRecord> records) {
    return ReadRecords(fs_, file.Get(), records, 0, read_error);
  });
  if (read_error) throw *read_error;
  const std::string start =
      count > 0 ? std::string(reinterpret_cast<const char*>(&book_.At(0)), kRecordSize)
                : ReadAt(fs_, file.Get(), static_cast<std::size_t>(st.st_size), 0);
  if (!IsPhoneBookStart(start, count > 0)) {
    refusal_ = WriteRefusal::kNotPhoneBook;
  } else if (!writable || IsMarkedReadOnly(st)) {
    refusal_ = WriteRefusal::kReadOnly;
  }
  if (file.Close() != 0) ThrowErrno();
  known_ = IdentityOf(st);
  last_record_ =
      count == 0 ? std::string()
                 : std::string(reinterpret_cast<const char*>(&book_.At(count - 1)), kRecordSize);
  written_ = count;
}

std::optional<DataFileRefused> DataFile::Refusal() {
  if (refusal_ == WriteRefusal::kReadOnly) {
    struct stat st;
    if (fs_.Stat(kDataFileName, &st) == 0 && S_ISREG(st.st_mode) && !IsMarkedReadOnly(st)) {
      FileDescriptor file(fs_, fs_.Open(kDataFileName, O_RDWR | O_NONBLOCK | O_NOCTTY, 0));
      if (file.IsOpen()) refusal_.reset();
    }
  }
  if (!refusal_) return std::nullopt;
  return DataFileRefused(*refusal_);
}

bool DataFile::AddEntry(const TPhoneRecord& entry) {
  return Write(std::span(&entry, 1)).already_stored.empty();
}

AddResult DataFile::AddEntries(std::span<const TPhoneRecord> entries) { return Write(entries); }

AddResult DataFile::AddEntries(BookRecords&& entries) {
  taking_ = &entries;
  struct Done {
    BookRecords*& taking;
    ~Done() { taking = nullptr; }
  } done{taking_};
  return Write(entries);
}

void DataFile::SavePhoneBook() { Write({}); }

AddResult DataFile::Write(std::span<const TPhoneRecord> entries) {
  // From here on appending them needs no memory: once the file holds
  // them, the book cannot fail to.
  book_.Reserve(entries.size());
  bool appended = false;
  try {
    if (load_error_) throw *load_error_;
    // A file the run only reads: nothing to say while nothing is to be written.
    if (refusal_ && entries.empty() && written_ == book_.Count()) return {};
    if (refusal_) throw DataFileRefused(*refusal_);
    for (int attempt = 0; attempt < kOpenTries; ++attempt) {
      const OpenFile file = OpenLocked();
      if (file.fd.IsOpen()) return AppendTo(file.fd.Get(), file.writable, entries, appended);
      if (CreateWith(entries)) {
        appended = true;
        return {};
      }
    }
    throw IoError::FromErrno(EBUSY);
  } catch (const IoError&) {
    // Kept in memory: the next write tries again.
    if (!appended) AppendNewToBook(entries);
    throw;
  }
}

DataFile::OpenFile DataFile::OpenLocked() {
  constexpr int kFlags = O_RDWR | O_APPEND | O_NONBLOCK | O_NOCTTY;
  for (int attempt = 1;; ++attempt) {
    FileDescriptor file(fs_, -1);
    struct stat st;
    if (fs_.Stat(kDataFileName, &st) == 0) {
      RequireDataFile(st);
      file = OpenChecked(kFlags);
      if (!file.IsOpen() && MeansReadOnly(errno)) {
        // Read to see whether it lacks anything; refused only if it does.
        file = OpenChecked(O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (file.IsOpen()) return {std::move(file), false};
      }
      if (!file.IsOpen()) {
        // Removed, or another file or link put in its place, meanwhile.
        if ((errno == ENOENT || errno == ELOOP || errno == EAGAIN) && attempt < kOpenTries) {
          continue;
        }
        if (errno == ELOOP || errno == EAGAIN) throw DataFileRefused(WriteRefusal::kSwapped);
        ThrowErrno();
      }
    } else {
      if (errno != ENOENT) ThrowErrno();
      struct stat link;
      if (fs_.Lstat(kDataFileName, &link) != 0) {
        if (errno == ENOENT) return {std::move(file), true};  // no file: it is to be made
        ThrowErrno();
      }
      if (!S_ISLNK(link.st_mode)) continue;  // it has just appeared
      // A link to a file yet to be made: made where the link points, as
      // far as the kernel follows it for this user (fs.protected_symlinks).
      file = OpenChecked(kFlags | O_CREAT, 0600);
      if (!file.IsOpen()) {
        if (errno == EAGAIN && attempt < kOpenTries) continue;
        if (errno == EAGAIN) throw DataFileRefused(WriteRefusal::kSwapped);
        ThrowErrno();
      }
    }
    Lock(file.Get());
    // Another program may have put a new file in its place while this one
    // waited for the lock: that one is the data file now.
    struct stat opened;
    struct stat named;
    if (fs_.Fstat(file.Get(), &opened) != 0) ThrowErrno();
    if (attempt < kOpenTries && fs_.Stat(kDataFileName, &named) == 0 && !SameFile(opened, named)) {
      continue;
    }
    return {std::move(file), true};
  }
}

bool DataFile::CreateWith(std::span<const TPhoneRecord> entries) {
  // Written whole and flushed before it has a name, so that no other
  // program ever sees a part of it, and given its name only if nothing has
  // taken the name meanwhile.
  FileDescriptor unnamed(fs_, fs_.Open(".", O_TMPFILE | O_RDWR, 0600));
  if (unnamed.IsOpen()) return CreateUnnamed(unnamed.Get(), entries);
  // File systems and kernels without unnamed files.
  if (errno == EOPNOTSUPP || errno == EISDIR) return CreateExclusive(entries);
  ThrowErrno();
}

bool DataFile::CreateUnnamed(int fd, std::span<const TPhoneRecord> entries) {
  WriteBookAnd(fd, entries);
  if (fs_.LinkUnnamed(fd, kDataFileName) != 0) {
    if (errno == EEXIST) return false;
    ThrowErrno();
  }
  struct stat made;
  if (fs_.Fstat(fd, &made) != 0) ThrowErrno();
  try {
    SyncWorkingDirectory(fs_);
  } catch (const IoError&) {
    // Its name may not survive a power cut: taken back.
    RemoveIfMadeHere(made);
    throw;
  }
  Made(fd, entries);
  return true;
}

bool DataFile::CreateExclusive(std::span<const TPhoneRecord> entries) {
  FileDescriptor file(
      fs_, fs_.Open(kDataFileName, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOCTTY, 0600));
  if (!file.IsOpen()) {
    if (errno == EEXIST) return false;  // another program made it: its entries stay
    ThrowErrno();
  }
  struct stat made;
  if (fs_.Fstat(file.Get(), &made) != 0) ThrowErrno();
  Lock(file.Get());
  try {
    WriteBookAnd(file.Get(), entries);
    SyncWorkingDirectory(fs_);
  } catch (const IoError&) {
    // No file was there before, and none that was not written whole is.
    RemoveIfMadeHere(made);
    throw;
  }
  Made(file.Get(), entries);
  return true;
}

AddResult DataFile::AppendTo(int fd, bool writable, std::span<const TPhoneRecord> entries,
                             bool& appended) {
  const struct stat st = SettledStat(fd);
  RequireDataFile(st);  // it may have been swapped since it was looked at
  RequireOwnFile(st);
  RequirePhoneBook(fd, st);
  writable = writable && !IsMarkedReadOnly(st);

  AddResult result;
  if (IsAsLeft(fd, st)) {
    AppendNewToBook(entries);
    appended = true;
    AppendRecords(fd, writable, st, book_.Records().subspan(written_), /*unchanged=*/true);
    written_ = book_.Count();
    return result;
  }

  // Another program changed, replaced or made the file since this object
  // last knew it. Its entries are taken into the book; an entry whose
  // number it already holds is not added; and the file gains every entry
  // of the book whose number it lacks. Nothing another program wrote is
  // lost, and each number is in the file once.
  const FileContent content = ReadContent(fs_, fd, WholeRecordsOf(st), book_.Records());
  AppendToBook(content.unknown);
  std::vector<TPhoneRecord> fresh;
  PhoneSet fresh_numbers;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (content.held.Contains(entries[i]) || !fresh_numbers.Insert(entries[i])) {
      result.already_stored.push_back(i);
    } else {
      fresh.push_back(entries[i]);
    }
  }
  AppendToBook(fresh);
  appended = true;

  PhoneSet missing_numbers;
  std::vector<TPhoneRecord> missing;
  for (const TPhoneRecord& entry : book_.Records()) {
    if (!content.held.Contains(entry) && missing_numbers.Insert(entry)) missing.push_back(entry);
  }
  // A flush that failed may have lost what the file seems to hold.
  for (const TPhoneRecord& entry : unflushed_) {
    if (missing_numbers.Insert(entry)) missing.push_back(entry);
  }
  AppendRecords(fd, writable, st, missing, /*unchanged=*/false);
  written_ = book_.Count();
  return result;
}

void DataFile::AppendRecords(int fd, bool writable, const struct stat& st,
                             std::span<const TPhoneRecord> records, bool unchanged) {
  const off_t whole = BytesOf(WholeRecordsOf(st));
  if (records.empty() && st.st_size == whole) {
    Remember(fd);
    return;
  }
  if (!writable) Refuse(WriteRefusal::kReadOnly);
  std::size_t done = 0;
  bool flushed = true;
  try {
    // The short tail is what a write cut short left of an entry (it was
    // checked to be one); the entries follow the whole ones.
    if (st.st_size > whole && fs_.Ftruncate(fd, whole) != 0) ThrowErrno();
    WriteAll(fs_, fd, records.data(), records.size_bytes(), done);
    if (fs_.Fdatasync(fd) != 0) {
      flushed = false;
      ThrowErrno();
    }
  } catch (const IoError&) {
    if (!flushed) unflushed_.assign(records.begin(), records.end());
    // Nothing of a failed write stays behind, not even a part of an entry;
    // but only what this write added is taken back, never what another
    // program appended behind it.
    struct stat now;
    if (fs_.Fstat(fd, &now) != 0) {
      known_.reset();
      ThrowUndoFailed();
    }
    if (now.st_size != whole + static_cast<off_t>(done)) {
      known_.reset();
      throw;
    }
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
  unflushed_.clear();
}

void DataFile::RemoveIfMadeHere(const struct stat& made) {
  // Only while the name is still the file made here: another program may
  // have put its own in its place.
  struct stat named;
  if (fs_.Lstat(kDataFileName, &named) == 0 && SameFile(named, made) &&
      fs_.Unlink(kDataFileName) != 0) {
    ThrowUndoFailed();
  }
}

void DataFile::WriteBookAnd(int fd, std::span<const TPhoneRecord> entries) {
  const auto records = book_.Records();
  std::size_t done = 0;
  WriteAll(fs_, fd, records.data(), records.size_bytes(), done);
  WriteAll(fs_, fd, entries.data(), entries.size_bytes(), done);
  if (fs_.Fdatasync(fd) != 0) ThrowErrno();
}

void DataFile::Made(int fd, std::span<const TPhoneRecord> entries) {
  AppendNewToBook(entries);
  Remember(fd);
  written_ = book_.Count();
  unflushed_.clear();
}

void DataFile::AppendNewToBook(std::span<const TPhoneRecord> entries) {
  if (taking_ != nullptr && entries.data() == taking_->data() &&
      entries.size() == taking_->size()) {
    book_.AppendAll(std::move(*taking_));
  } else {
    AppendToBook(entries);
  }
}

void DataFile::AppendToBook(std::span<const TPhoneRecord> entries) {
  book_.AppendMany(entries.size(), [entries](std::span<TPhoneRecord> room) {
    std::copy(entries.begin(), entries.end(), room.begin());
    return entries.size();
  });
}

void DataFile::Lock(int fd) {
  if (lock_wait_ == nullptr) {
    if (fs_.LockForWriting(fd) != 0) ThrowErrno();
    return;
  }
  if (fs_.TryLockForWriting(fd) == 0) return;
  if (errno != EAGAIN) ThrowErrno();
  struct stat st;
  if (fs_.Fstat(fd, &st) != 0) ThrowErrno();
  const LockHolder holder = FindLockHolder(fd, st);
  int error = 0;
  const bool taken = lock_wait_->Wait(holder, [&] {
    if (fs_.TryLockForWriting(fd) == 0) return true;
    if (errno == EAGAIN) return false;
    error = errno;
    return true;  // nothing to wait for any more
  });
  if (error != 0) throw IoError::FromErrno(error);
  if (!taken) throw DataFileBusy(holder);
}

struct stat DataFile::SettledStat(int fd) {
  // A program that appends without the lock may be half-way through a
  // record: its size is then between two records for some microseconds.
  // A tail that stays is what a write cut short left.
  constexpr int kLooks = 5;
  constexpr auto kPause = std::chrono::milliseconds(20);
  struct stat st;
  if (fs_.Fstat(fd, &st) != 0) ThrowErrno();
  for (int look = 1; look < kLooks && st.st_size % static_cast<off_t>(kRecordSize) != 0; ++look) {
    fs_.Pause(kPause);
    const off_t seen = st.st_size;
    if (fs_.Fstat(fd, &st) != 0) ThrowErrno();
    if (st.st_size == seen) break;
  }
  return st;
}

void DataFile::RequireOwnFile(const struct stat& st) {
  if (IsStrangersName(fs_, ".", st)) Refuse(WriteRefusal::kStrangersFile);
}

FileDescriptor DataFile::OpenChecked(int flags, mode_t mode) {
  if (!FolderIsShared(fs_, ".")) return FileDescriptor(fs_, fs_.Open(kDataFileName, flags, mode));
  // Others may put links and files under the name at any moment, so what
  // is opened is compared with what the name was just before.
  struct stat before;
  const bool named = fs_.Lstat(kDataFileName, &before) == 0;
  if (named && S_ISLNK(before.st_mode)) {
    RequireOwnFile(before);
    // The user's own link: followed only while it stays the one looked at.
    FileDescriptor file(fs_, fs_.Open(kDataFileName, flags, mode));
    struct stat after;
    if (file.IsOpen() && (fs_.Lstat(kDataFileName, &after) != 0 || !SameFile(before, after))) {
      file.Close();
      errno = EAGAIN;
    }
    return file;
  }
  FileDescriptor file(fs_, fs_.Open(kDataFileName, flags | O_NOFOLLOW, mode));
  struct stat opened;
  if (file.IsOpen() && named &&
      (fs_.Fstat(file.Get(), &opened) != 0 || !SameFile(before, opened))) {
    file.Close();
    errno = EAGAIN;
  }
  return file;
}

void DataFile::RequirePhoneBook(int fd, const struct stat& st) {
  const bool has_whole_record = WholeRecordsOf(st) > 0;
  const std::size_t looked_at =
      has_whole_record ? kRecordSize : static_cast<std::size_t>(st.st_size);
  if (!IsPhoneBookStart(ReadAt(fs_, fd, looked_at, 0), has_whole_record)) {
    Refuse(WriteRefusal::kNotPhoneBook);
  }
}

void DataFile::Refuse(WriteRefusal reason) {
  refusal_ = reason;
  throw DataFileRefused(reason);
}

void DataFile::Remember(int fd) {
  struct stat st;
  if (fs_.Fstat(fd, &st) != 0) {
    known_.reset();
    return;
  }
  try {
    last_record_ = LastRecordOf(fd, st);
    known_ = IdentityOf(st);
  } catch (const IoError&) {
    known_.reset();
  }
}

std::string DataFile::LastRecordOf(int fd, const struct stat& st) {
  const std::size_t records = WholeRecordsOf(st);
  if (records == 0) return {};
  return ReadAt(fs_, fd, kRecordSize, BytesOf(records - 1));
}

bool DataFile::IsAsLeft(int fd, const struct stat& st) {
  // The times have the clock's coarse resolution: a restore in the same
  // tick as the last write shows only in the bytes.
  return known_ && IdentityOf(st) == *known_ && LastRecordOf(fd, st) == last_record_;
}

}  // namespace phonebook
