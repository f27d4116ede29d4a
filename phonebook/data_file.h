// Loading the phone book from its data file and saving it back.
#pragma once

#include "phonebook/file_system.h"
#include "phonebook/phone_book.h"

namespace phonebook {

// The data file, looked up in the working directory at each load and save.
inline constexpr char kDataFileName[] = "myZelmo.dat";

// Appends the entries of the data file to `book`: the file's size divided
// by the record size, rounded down, whole records; a shorter tail is not
// read. Throws IoError on failure, leaving in `book` the entries read until
// then. After a failure on a file that exists, SavePhoneBook refuses to
// overwrite it.
void LoadPhoneBook(TPhoneBook& book, FileSystem& fs);
void LoadPhoneBook(TPhoneBook& book);

// Replaces the data file with every entry of `book`, in order. The new
// content is written beside the file and renamed over it, so the file is
// always either the old or the new content; a symbolic link keeps pointing
// to the replaced file, and the file keeps its permission bits. A file
// without any write permission bit is never replaced. Throws IoError on
// failure, leaving the earlier file as it was.
void SavePhoneBook(const TPhoneBook& book, FileSystem& fs);
void SavePhoneBook(const TPhoneBook& book);

}  // namespace phonebook
