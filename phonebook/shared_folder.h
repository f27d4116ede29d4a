// Names in folders where other users may put files and links (/tmp, a
// group's folder), and the data file among names: the rules by which the
// data file and the export refuse what another user may have placed.
#pragma once

#include <sys/stat.h>

#include <string>

#include "phonebook/file_system.h"

namespace phonebook {

// Whether users other than its owner may put files and links into `folder`.
bool FolderIsShared(FileSystem& fs, const std::string& folder);

// Whether `named`, what is under a name in `folder`, is another user's
// while others may write there: such a name may lead wherever that user
// chose, and is neither followed nor written.
bool IsStrangersName(FileSystem& fs, const std::string& folder, const struct stat& named);

// Whether `st` is the working directory's data file, by any name or link.
bool IsTheDataFile(FileSystem& fs, const struct stat& st);

}  // namespace phonebook
