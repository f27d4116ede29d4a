// The phone book's data file: loading it, and keeping every entry of the
// book on the disk. The file's bytes, what each write does and how it is
// made safe against kills, full disks, links and other programs: see
// phonebook/FORMAT.md.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "phonebook/file_system.h"
#include "phonebook/io_error.h"
#include "phonebook/lock_holder.h"
#include "phonebook/phone_book.h"

namespace phonebook {

// The data file, looked up in the working directory at each load and write.
inline constexpr char kDataFileName[] = "myZelmo.dat";

// Why a data file that exists is not written in this run.
enum class WriteRefusal {
  kReadOnly,       // the user may not write it; it is read and shown
  kNotPhoneBook,   // its first bytes cannot be an entry's: another kind of file
  kStrangersFile,  // another user's file or link in a folder others may write
  kSwapped,        // in such a folder, another file or link took its name as it was opened
};

// The error every write to a refused file raises: code 5, with the reason
// for the words the user reads.
class DataFileRefused : public IoError {
 public:
  explicit DataFileRefused(WriteRefusal reason);
  WriteRefusal Reason() const { return reason_; }

 private:
  WriteRefusal reason_;
};

// The error a write raises when another program holds the data file's
// lock and the wait for it was given up: code 33, with the program that
// holds it as far as it is known.
class DataFileBusy : public IoError {
 public:
  explicit DataFileBusy(const LockHolder& holder);
  const LockHolder& Holder() const { return holder_; }

 private:
  LockHolder holder_;
};

// How a write waits for the data file's lock while another program holds
// it: asked once such a program is found, with `try_lock`, which tries the
// lock again (true once it is this write's). Returns true with the lock
// taken, false to give the write up. An implementation that runs an event
// loop keeps its window working meanwhile.
class LockWait {
 public:
  virtual ~LockWait() = default;
  virtual bool Wait(const LockHolder& holder, const std::function<bool()>& try_lock) = 0;
};

// What a write did with the entries it was asked to add.
struct AddResult {
  // Positions, among the entries asked for, of those not added because
  // another program had stored their numbers in the file meanwhile.
  std::vector<std::size_t> already_stored;
};

// The data file of one run, bound to the book it fills and keeps. The book
// and `fs` must outlive it. Entries appended to the book by other means
// are written by the next write. Every write holds a lock on the file
// while it reads and appends, and takes into the book the entries that
// other programs appended to the file since this object last saw it.
class DataFile {
 public:
  explicit DataFile(TPhoneBook& book, FileSystem& fs = DefaultFileSystem())
      : book_(book), fs_(fs) {}

  // How writes wait for a lock that another program holds; `wait` must
  // outlive its use here. Without one they wait for as long as it is held.
  void SetLockWait(LockWait* wait) { lock_wait_ = wait; }

  // Fills the book, which must be empty (std::logic_error otherwise), with
  // the file's whole records. Throws IoError on failure, leaving in the
  // book the entries read until then, the one being read when a read
  // failed zero-filled behind its last byte read. After a failure on a
  // file that exists, every later write raises that error again and
  // leaves the file alone. A file that is read but may not be written
  // loads without an error; Refusal() tells why.
  void LoadPhoneBook();

  // Reads the file's whole records a slice of at most `slice` entries at a
  // time, each handed to `each` (valid during its call) until it returns
  // false, without keeping them and without touching the book: a pass over
  // a large book in little memory, such as an export. Opens the file as
  // LoadPhoneBook does, with its refusals; throws IoError as it does, also
  // after some slices were handed on. Returns the entries read.
  using SliceSink = std::function<bool(std::span<const TPhoneRecord>)>;
  std::size_t ReadInSlices(std::size_t slice, const SliceSink& each);

  // Why this run does not write the file, if it does not: asked before
  // an add, so that the user hears of it before confirming. A read-only
  // file is looked at again, in case the user has made it writable.
  std::optional<DataFileRefused> Refusal();

  // Appends `entry` to the book and writes it to the disk, flushed; or,
  // when another program has stored its number in the file meanwhile,
  // returns false and adds only that program's entries to the book.
  // Throws std::bad_alloc having appended nothing, or IoError with the
  // entry in the book but not in the file, which is then as it was.
  bool AddEntry(const TPhoneRecord& entry);

  // As AddEntry for several entries in one write: all of those added reach
  // the file, or none does.
  AddResult AddEntries(std::span<const TPhoneRecord> entries);
  // The same, taking `entries`: where they are appended whole, the book
  // takes them as AppendAll does (an empty book without a copy), and
  // `entries` is then empty; where another program changed the file, they
  // are left as they were.
  AddResult AddEntries(BookRecords&& entries);

  // Writes every entry of the book that the file lacks, and flushes them;
  // touches nothing when there are none. Throws IoError on failure, the
  // file then as it was.
  void SavePhoneBook();

 private:
  // What tells one state of a file from another without reading it; the
  // change time is among it because a restore can set every other field
  // back but not that one.
  struct Identity {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    timespec changed;
    bool operator==(const Identity& other) const;
  };
  static Identity IdentityOf(const struct stat& st);

  void Load();
  AddResult Write(std::span<const TPhoneRecord> entries);
  // The file opened for appending and locked; or opened for reading only
  // when the user may not write it; or none when there is no file of that
  // name.
  struct OpenFile {
    FileDescriptor fd;
    bool writable;
  };
  OpenFile OpenLocked();
  // The file opened to be read, as the load opens it; `st` describes it.
  OpenFile OpenForLoad(struct stat& st);
  // Makes the file with the book and `entries`; false when another
  // program made one meanwhile.
  bool CreateWith(std::span<const TPhoneRecord> entries);
  // Names the unnamed file `fd` once it holds the book and `entries`.
  bool CreateUnnamed(int fd, std::span<const TPhoneRecord> entries);
  bool CreateExclusive(std::span<const TPhoneRecord> entries);
  // Inside a handler of a failed first write: removes the data file if it
  // is still the one `made` describes.
  void RemoveIfMadeHere(const struct stat& made);
  // Writes the book and then `entries` to the new file `fd`, flushed.
  void WriteBookAnd(int fd, std::span<const TPhoneRecord> entries);
  // The new file `fd` holds the book and `entries`: they are its entries.
  void Made(int fd, std::span<const TPhoneRecord> entries);
  void AppendToBook(std::span<const TPhoneRecord> entries);
  // Appends the entries being written, taking them where they were handed
  // over (AddEntries(BookRecords&&)).
  void AppendNewToBook(std::span<const TPhoneRecord> entries);
  AddResult AppendTo(int fd, bool writable, std::span<const TPhoneRecord> entries, bool& appended);
  // Writes `records` behind the file's whole records and flushes them,
  // cutting off a short tail first; undoes it all on failure. Refuses a
  // file that is not `writable` unless there is nothing to do.
  void AppendRecords(int fd, bool writable, const struct stat& st,
                     std::span<const TPhoneRecord> records, bool unchanged);
  // Takes the write lock on the open file `fd`, waiting through the
  // LockWait while another program holds it; throws DataFileBusy when the
  // wait is given up.
  void Lock(int fd);
  // The open file's state once no append without the lock is half-way.
  struct stat SettledStat(int fd);
  // The refusal that a file as `st` describes earns, if any: the folder
  // shared with other users and the file someone else's.
  void RequireOwnFile(const struct stat& st);
  // Opens the data file by its name. In a folder that others may write, a
  // link is followed only when it is the user's (another's is refused) and
  // still the same link once opened, and a file is taken only when the
  // descriptor is the file the name was just before; otherwise nothing is
  // opened and errno is EAGAIN (or ELOOP for a link that appeared).
  FileDescriptor OpenChecked(int flags, mode_t mode = 0);
  // Throws the refusal when the file's first bytes are not a phone book's.
  void RequirePhoneBook(int fd, const struct stat& st);
  [[noreturn]] void Refuse(WriteRefusal reason);
  // Takes the open file `fd` as it is now as the one this object knows;
  // forgets it when it cannot be looked at.
  void Remember(int fd);
  // Whether the open file `fd`, as `st` describes it, is still the one
  // this object knows.
  bool IsAsLeft(int fd, const struct stat& st);
  std::string LastRecordOf(int fd, const struct stat& st);

  TPhoneBook& book_;
  FileSystem& fs_;
  LockWait* lock_wait_ = nullptr;
  // Set when the file exists but could not be read whole.
  std::optional<IoError> load_error_;
  std::optional<WriteRefusal> refusal_;
  // The file as this object last read or wrote it.
  std::optional<Identity> known_;
  std::string last_record_;
  // The book's first entries up to here are in the file.
  std::size_t written_ = 0;
  // Entries of a write whose flush failed: written again by the next
  // write, whatever the file then seems to hold.
  std::vector<TPhoneRecord> unflushed_;
  // The entries of the write under way, where they were handed over.
  BookRecords* taking_ = nullptr;
};

}  // namespace phonebook
