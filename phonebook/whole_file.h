// The one writer of files that the program replaces whole: exports, the
// sync's state and its settings. (The data file is appended to, and has
// its own rules: FORMAT.md.)
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "phonebook/file_system.h"

namespace phonebook {

// A new file that takes the place of `path` only when it is written whole
// and flushed, and only by a rename, after which the folder is flushed
// too: at any moment, and after a power cut, `path` is its old file or the
// whole new one. Every step is checked, and a failed one throws IoError
// and leaves the old file exactly as it was; only a failed flush of the
// folder, after the rename, leaves the new file in place, though a power
// cut may still take it back.
//
// The new file has no name while it is written (O_TMPFILE), and a name of
// its own for the instant between its link and its rename; where the file
// system has no unnamed files, it is written under that name. A writer
// killed before its end leaves at most that name, which the next writer of
// the same path removes.
class WholeFileWriter {
 public:
  // Begins a new file for `path`, of `mode` (less the umask), in the
  // folder `path` is in; a link at `path` is replaced, not followed.
  WholeFileWriter(FileSystem& fs, std::string path, mode_t mode);
  // Without Commit, nothing of the new file stays.
  ~WholeFileWriter();
  WholeFileWriter(const WholeFileWriter&) = delete;
  WholeFileWriter& operator=(const WholeFileWriter&) = delete;

  void Append(std::string_view bytes);
  // Gives the new file the owner, group and mode of `old`, as far as the
  // user may.
  void TakeOwnerAndMode(const struct stat& old);
  void Commit();

 private:
  void Abandon();

  FileSystem& fs_;
  std::string path_;
  std::string folder_;
  std::string own_name_;  // the name it is written or linked under
  FileDescriptor file_;
  bool named_ = false;  // own_name_ is on the disk
};

// Writes `bytes` as the whole new content of `path` (WholeFileWriter).
void ReplaceWholeFile(FileSystem& fs, const std::string& path, std::string_view bytes, mode_t mode);

// The names WholeFileWriter gives its files for `path`: its folder, and
// the start of each of their names in it (".NAME.new-by-phonebook-").
std::string FolderOf(const std::string& path);
std::string OwnNamePrefix(const std::string& path);

}  // namespace phonebook
