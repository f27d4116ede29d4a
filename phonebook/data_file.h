// The phone book's data file: loading it, and keeping every entry of the
// book on the disk. The file's bytes and how each write is made safe
// against kills, full disks and other programs: see phonebook/FORMAT.md.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "phonebook/file_system.h"
#include "phonebook/io_error.h"
#include "phonebook/phone_book.h"

namespace phonebook {

// The data file, looked up in the working directory at each load and write.
inline constexpr char kDataFileName[] = "myZelmo.dat";

// The data file of one run, bound to the book it fills and keeps. The book
// and `fs` must outlive it. Entries appended to the book by other means
// are written by the next AddEntry or SavePhoneBook.
class DataFile {
 public:
  explicit DataFile(TPhoneBook& book, FileSystem& fs = DefaultFileSystem())
      : book_(book), fs_(fs) {}

  // Fills the book, which must be empty (std::logic_error otherwise), with
  // the file's whole records. Throws IoError on failure, leaving in the
  // book the entries read until then, the one being read when a read
  // failed zero-filled behind its last byte read. After a failure on a
  // file that exists, every later write raises that error again and
  // leaves the file alone.
  void LoadPhoneBook();

  // Appends `entry` to the book, then writes it to the disk and flushes
  // it. Throws std::bad_alloc having appended nothing, or IoError with the
  // entry in the book but not in the file, which is then as it was.
  void AddEntry(const TPhoneRecord& entry);

  // Appends `entries` to the book, then writes them to the disk in one
  // write and flushes them: all of them reach the file, or none does.
  // Throws as AddEntry does, with every one of them in the book.
  void AddEntries(std::span<const TPhoneRecord> entries);

  // Writes every entry of the book that the file lacks, and flushes them;
  // touches nothing when there are none and no short tail to cut. Throws
  // IoError on failure, the file then as it was.
  void SavePhoneBook();

 private:
  // What tells one state of a file from another without reading it.
  struct Identity {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    bool operator==(const Identity& other) const;
  };
  static Identity IdentityOf(const struct stat& st);

  void Load();
  void WriteMissing();
  void CreateWithBook(const std::string& path);
  void AppendMissing(const std::string& path);
  // Takes the open file `fd` as it is now as the one this object knows;
  // forgets it when it cannot be looked at.
  void Remember(int fd);
  // The entries of the book that the open file `fd`, as `st` describes
  // it, lacks: those added since the file was last known when it is
  // `unchanged` since, else those whose number it does not hold.
  std::vector<TPhoneRecord> MissingFrom(int fd, const struct stat& st, bool unchanged);

  TPhoneBook& book_;
  FileSystem& fs_;
  // Set when the file exists but could not be read whole.
  std::optional<IoError> load_error_;
  // The file as this object last read or wrote it, and how many of its
  // records are whole.
  std::optional<Identity> known_;
  std::size_t known_records_ = 0;
  // The book's first entries up to here are in the file.
  std::size_t written_ = 0;
};

}  // namespace phonebook
