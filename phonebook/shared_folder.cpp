/*
 * Answers questions of ownership and identity from stat results; where a Stat fails, the answer is
 * false.
 */
#include "phonebook/shared_folder.h"

#include <unistd.h>

#include "phonebook/data_file.h"

namespace phonebook {

bool FolderIsShared(FileSystem& fs, const std::string& folder) {
  struct stat st;
  return fs.Stat(folder, &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool IsStrangersName(FileSystem& fs, const std::string& folder, const struct stat& named) {
  return named.st_uid != geteuid() && FolderIsShared(fs, folder);
}

bool IsTheDataFile(FileSystem& fs, const struct stat& st) {
  struct stat data;
  // Inode numbers are unique only within one device, so both must match.
  return fs.Stat(kDataFileName, &data) == 0 && data.st_dev == st.st_dev && data.st_ino == st.st_ino;
}

}  // namespace phonebook
