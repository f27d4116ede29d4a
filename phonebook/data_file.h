// Loading the phone book from its data file and saving it back.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>

#include "phonebook/file_system.h"
#include "phonebook/io_error.h"
#include "phonebook/phone_book.h"

namespace phonebook {

// The data file, looked up in the working directory at each load and save.
inline constexpr char kDataFileName[] = "myZelmo.dat";

// The data file of one run: what its load found out, which decides how its
// save may write. One object serves one load and the save that follows it.
//
// Where this differs from a plain "read it all, rewrite it all":
// - Only a regular file (symbolic links followed) is a data file. Anything
//   else (a device, a FIFO, a socket, a directory) fails the load and the
//   save with kAccessDenied and is never opened for writing or replaced.
// - A file without any write permission bit counts as read-only, also for
//   root: the load fails with kAccessDenied and the save never changes it.
// - A failed open reports its true cause (kFileNotFound for a missing file,
//   kAccessDenied, ...); nothing is reported for a close that never had a
//   file to close.
// - Running out of memory while loading is kNotEnoughMemory.
// - After a failed load of a file that exists, the save raises the load's
//   error again and leaves the file alone: the book lacks some of its
//   entries.
// - The save writes only what the file lacks. When the file is still the
//   one loaded (same device, inode, size and modification time), the
//   entries added since the load are written behind its whole records, a
//   short tail first cut off, and flushed to disk; this needs no right but
//   writing the file, and keeps its owner, group, mode, links and extended
//   attributes. Otherwise (no file, or another program replaced or changed
//   it) the new content is written beside it, flushed, and renamed over it.
//   Either way a save cut short at any moment, by a kill or a full disk,
//   leaves the earlier entries whole and in order, followed by some or none
//   of the new ones; a save that fails leaves the earlier entries only.
class DataFile {
 public:
  explicit DataFile(FileSystem& fs = DefaultFileSystem()) : fs_(fs) {}

  // Appends the data file's entries to `book`: the file's size divided by
  // the record size, rounded down, whole records; a shorter tail is not
  // read. Throws IoError on failure, leaving in `book` the entries read
  // until then, the one being read when a read failed zero-filled behind
  // its last byte read.
  void LoadPhoneBook(TPhoneBook& book);

  // Writes every entry of `book` to the data file, in order: the entries of
  // the load followed by those appended since. Throws IoError on failure.
  void SavePhoneBook(const TPhoneBook& book);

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

  void Load(TPhoneBook& book);
  bool AppendInPlace(const std::string& path, const TPhoneBook& book);
  void ReplaceWhole(const std::string& path, const struct stat* old_file, const TPhoneBook& book);

  FileSystem& fs_;
  // Set when the file exists but could not be read whole.
  std::optional<IoError> load_error_;
  // The file as the load found it, and where its entries stand in the book.
  std::optional<Identity> loaded_;
  std::size_t loaded_first_ = 0;
  std::size_t loaded_count_ = 0;
};

// Where a save that replaces the whole file `target` writes first, beside
// it, before renaming it over `target`.
inline std::string TempFileFor(const std::string& target) { return target + ".tmp"; }

// The data file that `path` names once every symbolic link is followed; the
// file itself need not exist. Throws IoError for a loop or a broken path.
std::string FollowLinks(FileSystem& fs, std::string path);

}  // namespace phonebook
