#include "phonebook/data_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <utility>

#include "support/entries.h"
#include "support/file_size_limit.h"
#include "support/io_error_code.h"
#include "support/record_images.h"
#include "support/temp_dir.h"

namespace phonebook {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::Bytes;
using testing::EntryOf;
using testing::EntryWithPhone;
using testing::FileSizeLimit;
using testing::ReadFile;
using testing::RecordImage;
using testing::WriteFile;

// Three entries as an older program or another tool may have left them:
// garbage behind every value, a mobile byte of 2 and a damaged length byte.
std::string ThreeEntryFile() {
  std::string third = RecordImage({.phone = "8-(495)-111-22-", .first_name = "C", .filler = '#'});
  third[0] = static_cast<char>(200);  // damaged phone length
  return RecordImage({.phone = "8-(912)-345-67-",
                      .mobile = 1,
                      .first_name = "A",
                      .address = "Street",
                      .filler = '\x7F'}) +
         RecordImage({.phone = "8-(903)-000-00-",
                      .mobile = 2,
                      .first_name = "B",
                      .patronymic = "P",
                      .surname = "S",
                      .filler = '\xEE'}) +
         third;
}

struct stat StatOf(const fs::path& path) {
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// Leaves a listening Unix socket's file at `path`, as a running server would.
bool BindSocketAt(const char* path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

mode_t ModeOf(const fs::path& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

int LoadErrorCode(DataFile& file) {
  return testing::IoErrorCodeOf([&] { file.LoadPhoneBook(); });
}

int SaveErrorCode(DataFile& file) {
  return testing::IoErrorCodeOf([&] { file.SavePhoneBook(); });
}

int AddErrorCode(DataFile& file, const TPhoneRecord& entry) {
  return testing::IoErrorCodeOf([&] { file.AddEntry(entry); });
}

// The names in `folder`, to show that a write left nothing beside the file.
std::set<std::string> FilesHere(const fs::path& folder = ".") {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class DataFileTest : public ::testing::Test {
 protected:
  testing::TempWorkingDir dir_;
  TPhoneBook book_;
  DataFile file_{book_};
};

TEST_F(DataFileTest, LoadThenSaveWritesEveryByteBack) {
  const std::string original = ThreeEntryFile();
  WriteFile(kDataFileName, original);

  file_.LoadPhoneBook();
  ASSERT_EQ(book_.Count(), 3u);
  EXPECT_EQ(book_.At(0).Phone.Value(), "8-(912)-345-67-");
  EXPECT_EQ(book_.At(0).Address.Value(), "Street");
  EXPECT_TRUE(book_.At(1).IsMobile());
  EXPECT_EQ(book_.At(1).Surname.Value(), "S");
  EXPECT_EQ(book_.At(2).Phone.Value().size(), kPhoneCapacity);

  file_.SavePhoneBook();
  EXPECT_EQ(ReadFile(kDataFileName), original);
}

TEST_F(DataFileTest, AddedEntriesFollowLoadedOnesAfterSaveAndLoad) {
  const std::string original = ThreeEntryFile();
  WriteFile(kDataFileName, original);
  file_.LoadPhoneBook();
  book_.Append(EntryWithPhone("8-(111)-222-33-"));
  book_.Append(EntryWithPhone("8-(444)-555-66-"));
  file_.SavePhoneBook();

  TPhoneBook again;
  DataFile(again).LoadPhoneBook();
  ASSERT_EQ(again.Count(), 5u);
  EXPECT_EQ(again.At(3).Phone.Value(), "8-(111)-222-33-");
  EXPECT_EQ(again.At(4).Phone.Value(), "8-(444)-555-66-");
  const std::string saved = ReadFile(kDataFileName);
  EXPECT_EQ(saved.substr(0, original.size()), original);
  EXPECT_EQ(saved.size(), 5 * kRecordSize);
}

// Entries handed over: an empty book takes their storage without a copy, a
// book with entries copies them; where another program changed the file
// meanwhile they are left to the caller, whose indices the result names.
// Each way the file and the book hold the same entries as a copied add.
TEST_F(DataFileTest, HandedOverEntriesAreTakenWithoutACopyWhereTheBookIsEmpty) {
  const auto entries = [] {
    BookRecords made;
    made.push_back(EntryWithPhone("8-(111)-222-33-"));
    made.push_back(EntryWithPhone("8-(444)-555-66-"));
    return made;
  };
  const struct {
    const char* name;
    std::string before;  // the file before, or none
    bool changed_meanwhile;
    bool taken_whole;  // the storage itself became the book's
  } cases[] = {
      {"no file yet", "", false, true},
      {"an empty book, its file as loaded", "", false, true},
      {"a book with entries", ThreeEntryFile(), false, false},
      {"a file another program changed", ThreeEntryFile(), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(kDataFileName);
    if (std::string(c.name) != "no file yet") WriteFile(kDataFileName, c.before);
    TPhoneBook book;
    DataFile file(book);
    if (fs::exists(kDataFileName)) file.LoadPhoneBook();
    if (c.changed_meanwhile) {
      WriteFile(kDataFileName, c.before + Bytes(EntryWithPhone("8-(444)-555-66-")));
    }
    BookRecords handed = entries();
    const TPhoneRecord* storage = handed.data();
    const AddResult result = file.AddEntries(std::move(handed));
    EXPECT_EQ(book.Records().data() == storage, c.taken_whole);
    EXPECT_EQ(handed.empty(), !c.changed_meanwhile);
    EXPECT_EQ(result.already_stored,
              c.changed_meanwhile ? std::vector<std::size_t>{1} : std::vector<std::size_t>{});
    const std::string written = ReadFile(kDataFileName);
    EXPECT_EQ(written.size(), c.before.size() + 2 * kRecordSize);
    EXPECT_EQ(book.Count(), written.size() / kRecordSize);
    EXPECT_EQ(book.FindPhone("8-(111)-222-33-").has_value(), true);
  }
}

// A short tail is what a write cut short leaves of an entry: it is not
// read, and the next write cuts it off.
TEST_F(DataFileTest, WholeRecordsAreReadAndAShortTailIsDropped) {
  const std::string next = RecordImage(
      {.phone = "8-(912)-345-67-", .mobile = 1, .first_name = "D", .address = "Street"});
  for (const std::size_t tail : {0, 1, 16, 17, 40, 81, 130}) {
    const std::string whole = ThreeEntryFile();
    WriteFile(kDataFileName, whole + next.substr(0, tail));
    TPhoneBook book;
    DataFile file(book);
    file.LoadPhoneBook();
    EXPECT_EQ(book.Count(), 3u) << "tail " << tail;
    EXPECT_FALSE(file.Refusal()) << "tail " << tail;
    file.SavePhoneBook();
    EXPECT_EQ(ReadFile(kDataFileName), whole) << "tail " << tail;
  }
}

// The damaged file of a write cut short: whatever its tail holds, whole
// phone records before it make it a phone book, and the exit cuts the tail.
TEST_F(DataFileTest, ArbitraryTailBehindWholeRecordsIsCutAtTheExit) {
  std::string tail;
  for (int i = 0; i < 40; ++i) tail += static_cast<char>(i);
  const std::string whole = ThreeEntryFile();
  WriteFile(kDataFileName, whole + tail);
  file_.LoadPhoneBook();
  EXPECT_EQ(book_.Count(), 3u);
  EXPECT_FALSE(file_.Refusal());
  file_.SavePhoneBook();
  EXPECT_EQ(ReadFile(kDataFileName), whole);
}

// Other kinds of file under the data file's name, as their programs begin
// them, at lengths of whole records and others: each is read as far as it
// goes but is told as no phone book, and never gains or loses a byte.
struct ForeignCase {
  const char* name;
  std::string start;  // the format's own first bytes
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

// The first bytes of this test's own program: a real ELF executable.
std::string OwnExecutable() { return ReadFile("/proc/self/exe").substr(0, 4096); }

const ForeignCase kForeignKinds[] = {
    {"Text", "Не забыть позвонить маме.\nКупить хлеб.\n"},
    {"Png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0"s},
    {"Pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"},
    {"Gzip", "\x1f\x8b\x08\x08\x00\x00\x00\x00\x00\x03notes.txt\0\xcb\x48\xcd\xc9"s},
    {"Sqlite", "SQLite format 3\0\x10\0\x01\x01\0\x40\x20\x20"s},
    {"Elf", ""},  // filled from the test's own program
};

class ForeignFileTest
    : public ::testing::TestWithParam<std::tuple<ForeignCase, std::size_t, bool>> {
 protected:
  testing::TempWorkingDir dir_;
};

TEST_P(ForeignFileTest, IsNotAPhoneBookAndKeepsEveryByte) {
  const auto& [kind, size, linked] = GetParam();
  std::string content = kind.start.empty() ? OwnExecutable() : kind.start;
  while (content.size() < size) content += content;
  content.resize(size);
  if (linked) {
    WriteFile("notes", content);
    fs::create_symlink("notes", kDataFileName);
  } else {
    WriteFile(kDataFileName, content);
  }
  TPhoneBook book;
  DataFile file(book);
  file.LoadPhoneBook();
  EXPECT_EQ(book.Count(), size / kRecordSize);
  ASSERT_TRUE(file.Refusal());
  EXPECT_EQ(file.Refusal()->Reason(), WriteRefusal::kNotPhoneBook);
  EXPECT_EQ(AddErrorCode(file, EntryWithPhone("8-(912)-345-67-")), kAccessDenied);
  EXPECT_EQ(SaveErrorCode(file), kAccessDenied);

  // A run that never loaded it learns the same at its first write.
  TPhoneBook fresh;
  DataFile never_loaded(fresh);
  EXPECT_EQ(AddErrorCode(never_loaded, EntryWithPhone("8-(912)-345-67-")), kAccessDenied);
  EXPECT_EQ(ReadFile(kDataFileName), content);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ForeignFileTest,
                         ::testing::Combine(::testing::ValuesIn(kForeignKinds),
                                            ::testing::Values(2 * kRecordSize, 3 * kRecordSize,
                                                              3 * kRecordSize + 40,
                                                              std::size_t{100}),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "Of" +
                                  std::to_string(std::get<1>(info.param)) +
                                  (std::get<2>(info.param) ? "Linked" : "");
                         });

TEST_F(DataFileTest, EmptyFileLoadsNothingAndStaysEmpty) {
  WriteFile(kDataFileName, "");
  file_.LoadPhoneBook();
  EXPECT_TRUE(book_.Empty());
  file_.SavePhoneBook();
  EXPECT_EQ(fs::file_size(kDataFileName), 0u);
}

TEST_F(DataFileTest, MissingFileIsReportedAndCreatedAtSave) {
  EXPECT_EQ(LoadErrorCode(file_), kFileNotFound);
  EXPECT_TRUE(book_.Empty());
  EXPECT_FALSE(fs::exists(kDataFileName));

  const mode_t umask_before = umask(0);  // a new file is the user's alone, whatever the umask
  file_.SavePhoneBook();
  umask(umask_before);
  EXPECT_EQ(fs::file_size(kDataFileName), 0u);
  EXPECT_EQ(ModeOf(kDataFileName), 0600u);

  book_.Append(EntryWithPhone("8-(912)-345-67-"));
  file_.SavePhoneBook();
  EXPECT_EQ(ReadFile(kDataFileName), RecordImage({.phone = "8-(912)-345-67-"}));
}

// Each added entry is in the file when the add returns, behind the loaded
// ones, with no save at all; the save then has nothing left to write.
struct StartCase {
  const char* name;
  std::string file;  // empty: no file at the start
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class AddedEntryTest : public ::testing::TestWithParam<StartCase> {
 protected:
  testing::TempWorkingDir dir_;
};

TEST_P(AddedEntryTest, IsInTheFileAtOnce) {
  const StartCase& c = GetParam();
  if (!c.file.empty()) WriteFile(kDataFileName, c.file);
  TPhoneBook book;
  DataFile file(book);
  LoadErrorCode(file);
  const std::string whole = c.file.substr(0, c.file.size() / kRecordSize * kRecordSize);
  const TPhoneRecord first = EntryWithPhone("8-(111)-222-33-");
  const TPhoneRecord second = EntryWithPhone("8-(444)-555-66-");

  file.AddEntry(first);
  EXPECT_EQ(ReadFile(kDataFileName), whole + RecordImage({.phone = "8-(111)-222-33-"}));
  file.AddEntry(second);
  const std::string both =
      whole + RecordImage({.phone = "8-(111)-222-33-"}) + RecordImage({.phone = "8-(444)-555-66-"});
  EXPECT_EQ(ReadFile(kDataFileName), both);
  EXPECT_EQ(book.Count(), whole.size() / kRecordSize + 2);

  const auto before = fs::last_write_time(kDataFileName);
  file.SavePhoneBook();
  EXPECT_EQ(ReadFile(kDataFileName), both);
  EXPECT_EQ(fs::last_write_time(kDataFileName), before) << "the save wrote again";
  EXPECT_EQ(FilesHere(), std::set<std::string>{kDataFileName});
}

INSTANTIATE_TEST_SUITE_P(
    Starts, AddedEntryTest,
    ::testing::Values(StartCase{"NoFile", ""}, StartCase{"ThreeEntries", ThreeEntryFile()},
                      StartCase{"ShortTail",
                                ThreeEntryFile() + RecordImage({.phone = "8-(1"}).substr(0, 20)}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

TEST_F(DataFileTest, LoadIntoABookThatHoldsEntriesIsRefused) {
  WriteFile(kDataFileName, ThreeEntryFile());
  book_.Append(EntryWithPhone("8-(111)-222-33-"));
  EXPECT_THROW(file_.LoadPhoneBook(), std::logic_error);
  EXPECT_EQ(book_.Count(), 1u);
}

// Another program wrote to the file while it was open here, or put an
// older copy back: whatever it holds stays, and the book's entries it
// lacks are added behind it, each number once.
const std::string kA = RecordImage({.phone = "8-(100)-000-00-", .first_name = "A"});
const std::string kB = RecordImage({.phone = "8-(200)-000-00-", .first_name = "B"});
const std::string kOther = RecordImage({.phone = "8-(300)-000-00-", .first_name = "Other"});
const std::string kC = RecordImage({.phone = "8-(400)-000-00-", .first_name = "C"});
const std::string kCByOther = RecordImage({.phone = "8-(400)-000-00-", .first_name = "O"});

struct ChangeCase {
  const char* name;
  std::string meanwhile;  // what the file holds when the add comes
  std::string after;
  std::size_t book_after = 3;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangedFileTest : public ::testing::TestWithParam<ChangeCase> {
 protected:
  testing::TempWorkingDir dir_;
};

TEST_P(ChangedFileTest, KeepsItsEntriesAndGainsTheBooks) {
  const ChangeCase& k = GetParam();
  WriteFile(kDataFileName, kA + kB);
  TPhoneBook book;
  DataFile file(book);
  file.LoadPhoneBook();
  WriteFile("replacement", k.meanwhile);
  const auto later = fs::last_write_time(kDataFileName) + std::chrono::seconds(5);
  fs::last_write_time("replacement", later);
  fs::rename("replacement", kDataFileName);

  // An entry whose number another program stored meanwhile is refused;
  // that program's entries are taken into the book.
  EXPECT_EQ(file.AddEntry(EntryOf(kC)), k.after.find(kCByOther) == std::string::npos);
  EXPECT_EQ(ReadFile(kDataFileName), k.after);
  ASSERT_EQ(book.Count(), k.book_after);
  EXPECT_EQ(Bytes(book.At(book.Count() - 1)), k.after.substr(k.after.size() - kRecordSize));
  file.SavePhoneBook();
  EXPECT_EQ(ReadFile(kDataFileName), k.after) << "after the exit";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedFileTest,
    ::testing::Values(
        ChangeCase{"AnotherProgramAppended", kA + kB + kOther, kA + kB + kOther + kC, 4},
        ChangeCase{"AnOlderCopyPutBack", kA, kA + kB + kC}, ChangeCase{"Emptied", "", kA + kB + kC},
        ChangeCase{"TheSameNumberAddedElsewhere", kA + kB + kCByOther, kA + kB + kCByOther, 3},
        ChangeCase{"APartOfARecordBehind", kA + kB + kOther + kC.substr(0, 50),
                   kA + kB + kOther + kC, 4},
        ChangeCase{"TheSameBytesTouched", kA + kB, kA + kB + kC}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

// A file the user may not write is read and shown; every write is refused
// with the reason and leaves it as it is, and the exit with nothing to
// write says nothing.
TEST_F(DataFileTest, ReadOnlyFileIsShownButNeverWritten) {
  // Root may write to any file; the missing write bits must still stop it.
  const std::string original = ThreeEntryFile();
  WriteFile(kDataFileName, original);
  fs::permissions(kDataFileName, fs::perms::owner_read | fs::perms::group_read);

  file_.LoadPhoneBook();
  EXPECT_EQ(book_.Count(), 3u);
  ASSERT_TRUE(file_.Refusal());
  EXPECT_EQ(file_.Refusal()->Reason(), WriteRefusal::kReadOnly);
  EXPECT_NO_THROW(file_.SavePhoneBook());

  EXPECT_EQ(AddErrorCode(file_, EntryWithPhone("8-(000)-000-00-")), kAccessDenied);
  EXPECT_EQ(book_.Count(), 4u);  // kept in memory
  EXPECT_EQ(SaveErrorCode(file_), kAccessDenied);

  TPhoneBook fresh;  // a book that never saw this file is refused too
  DataFile never_loaded(fresh);
  EXPECT_EQ(AddErrorCode(never_loaded, EntryWithPhone("8-(000)-000-00-")), kAccessDenied);
  EXPECT_EQ(SaveErrorCode(never_loaded), kAccessDenied);

  EXPECT_EQ(ReadFile(kDataFileName), original);
  EXPECT_EQ(ModeOf(kDataFileName), 0440u);
  EXPECT_EQ(FilesHere(), std::set<std::string>{kDataFileName});

  // Made writable again, the file takes what the run kept.
  fs::permissions(kDataFileName, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_FALSE(file_.Refusal());
  file_.SavePhoneBook();
  EXPECT_EQ(ReadFile(kDataFileName), original + RecordImage({.phone = "8-(000)-000-00-"}));
}

// Something other than a regular file where the data file belongs: it is
// someone else's, so it is refused at the load and never replaced.
struct NotAFileCase {
  const char* name;
  std::function<bool()> make;  // false: this machine cannot make it
};

void PrintTo(const NotAFileCase& c, std::ostream* os) { *os << c.name; }

class NotARegularFileTest : public ::testing::TestWithParam<NotAFileCase> {
 protected:
  testing::TempWorkingDir dir_;
};

TEST_P(NotARegularFileTest, IsRefusedAndLeftAsItIs) {
  if (!GetParam().make()) {
    GTEST_SKIP() << "cannot make one here: " << std::strerror(errno);
  }
  const struct stat before = StatOf(kDataFileName);

  const std::set<std::string> files = FilesHere();
  TPhoneBook book;
  DataFile file(book);
  EXPECT_EQ(LoadErrorCode(file), kAccessDenied);
  EXPECT_EQ(AddErrorCode(file, EntryWithPhone("8-(912)-345-67-")), kAccessDenied);
  EXPECT_EQ(SaveErrorCode(file), kAccessDenied);
  TPhoneBook fresh;
  DataFile never_loaded(fresh);  // as when it appears after the load
  EXPECT_EQ(AddErrorCode(never_loaded, EntryWithPhone("8-(912)-345-67-")), kAccessDenied);
  EXPECT_EQ(SaveErrorCode(never_loaded), kAccessDenied);

  const struct stat after = StatOf(kDataFileName);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(FilesHere(), files);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotARegularFileTest,
    ::testing::Values(NotAFileCase{"Directory", [] { return fs::create_directory(kDataFileName); }},
                      NotAFileCase{"Fifo", [] { return mkfifo(kDataFileName, 0666) == 0; }},
                      // A private copy of /dev/null; making one needs root.
                      NotAFileCase{
                          "Device",
                          [] { return mknod(kDataFileName, S_IFCHR | 0666, makedev(1, 3)) == 0; }},
                      NotAFileCase{"LinkToADevice",
                                   [] {
                                     return mknod("null-copy", S_IFCHR | 0666, makedev(1, 3)) ==
                                                0 &&
                                            symlink("null-copy", kDataFileName) == 0;
                                   }},
                      NotAFileCase{"Socket", [] { return BindSocketAt(kDataFileName); }}),
    [](const ::testing::TestParamInfo<NotAFileCase>& info) { return info.param.name; });

// A file far larger than memory, such as a sparse one: the load reports
// that memory ran out, and the save leaves every byte of it alone.
TEST_F(DataFileTest, FileTooLargeForMemoryIsReportedAndKept) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's operator new aborts where it would throw std::bad_alloc";
#endif
  if (ReadFile("/proc/sys/vm/overcommit_memory").starts_with("1")) {
    GTEST_SKIP() << "memory is overcommitted without limit: the load would read the whole file";
  }
  const std::string original = ThreeEntryFile();
  WriteFile(kDataFileName, original);
  constexpr std::uintmax_t kHuge = std::uintmax_t{4} << 40;  // 4 TiB, no block of it written
  std::error_code error;
  fs::resize_file(kDataFileName, kHuge, error);
  if (error) GTEST_SKIP() << "no sparse file of 4 TiB here: " << error.message();

  EXPECT_EQ(LoadErrorCode(file_), kNotEnoughMemory);
  EXPECT_EQ(testing::IoErrorMessageOf([&] { file_.LoadPhoneBook(); }), "I/O error 8");
  book_.Append(EntryWithPhone("8-(912)-345-67-"));
  EXPECT_EQ(SaveErrorCode(file_), kNotEnoughMemory);
  EXPECT_EQ(fs::file_size(kDataFileName), kHuge);
  std::string start(original.size(), '\0');
  std::ifstream(kDataFileName, std::ios::binary).read(start.data(), start.size());
  EXPECT_EQ(start, original);
}

TEST_F(DataFileTest, SaveThroughASymbolicLinkReplacesTheLinkedFile) {
  fs::create_directory("elsewhere");
  WriteFile("elsewhere/real.dat", ThreeEntryFile());
  fs::create_symlink("elsewhere/real.dat", kDataFileName);

  file_.LoadPhoneBook();
  book_.Append(EntryWithPhone("8-(111)-111-11-"));
  file_.SavePhoneBook();

  EXPECT_TRUE(fs::is_symlink(kDataFileName));
  EXPECT_EQ(fs::file_size("elsewhere/real.dat"), 4 * kRecordSize);
  EXPECT_EQ(FilesHere("elsewhere"), std::set<std::string>{"real.dat"});
}

// An add the disk refuses keeps the entry in the book only; the file is
// as it was, or absent as it was, and the next write takes the entry.
class FailedAddTest : public ::testing::TestWithParam<StartCase> {
 protected:
  testing::TempWorkingDir dir_;
};

TEST_P(FailedAddTest, LeavesTheFileAsItWasAndTheSaveTriesAgain) {
  const StartCase& c = GetParam();
  if (!c.file.empty()) WriteFile(kDataFileName, c.file);
  TPhoneBook book;
  DataFile file(book);
  LoadErrorCode(file);
  int code;
  {
    FileSizeLimit limit(c.file.size() + kRecordSize / 2);
    code = AddErrorCode(file, EntryWithPhone("8-(912)-345-67-"));
  }
  EXPECT_EQ(code, kNoRoomOnDisk);
  EXPECT_EQ(book.Count(), c.file.size() / kRecordSize + 1);
  if (c.file.empty()) {
    EXPECT_EQ(FilesHere(), std::set<std::string>{});
  } else {
    EXPECT_EQ(ReadFile(kDataFileName), c.file);
  }

  file.SavePhoneBook();
  EXPECT_EQ(ReadFile(kDataFileName), c.file + RecordImage({.phone = "8-(912)-345-67-"}));
}

INSTANTIATE_TEST_SUITE_P(Starts, FailedAddTest,
                         ::testing::Values(StartCase{"NoFile", ""},
                                           StartCase{"ThreeEntries", ThreeEntryFile()}),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                           return info.param.name;
                         });

// Fails the read of every byte from a place on, as a disk error or a file
// cut short by another program would.
class FailingRead : public FileSystem {
 public:
  FailingRead(std::size_t good_bytes, int error) : good_bytes_(good_bytes), error_(error) {}

  ssize_t Pread(int fd, void* buf, std::size_t count, off_t offset) override {
    const auto at = static_cast<std::size_t>(offset);
    if (at >= good_bytes_) {
      if (error_ == 0) return 0;
      errno = error_;
      return -1;
    }
    return FileSystem::Pread(fd, buf, std::min(count, good_bytes_ - at), offset);
  }

 private:
  std::size_t good_bytes_;
  int error_;
};

struct ReadFailure {
  const char* name;
  int error;  // 0: the file ends early
  int code;
};

void PrintTo(const ReadFailure& c, std::ostream* os) { *os << c.name; }

class FailedReadTest : public ::testing::TestWithParam<ReadFailure> {
 protected:
  testing::TempWorkingDir dir_;
};

TEST_P(FailedReadTest, KeepsWhatWasReadAndTheFileUntouched) {
  const ReadFailure& c = GetParam();
  const std::string original = ThreeEntryFile();
  WriteFile(kDataFileName, original);
  FailingRead failing(kRecordSize + 20, c.error);
  TPhoneBook book;
  DataFile file(book, failing);
  EXPECT_EQ(LoadErrorCode(file), c.code);

  // The first entry whole, the second with its first 20 bytes.
  ASSERT_EQ(book.Count(), 2u);
  EXPECT_EQ(book.At(0).Phone.Value(), "8-(912)-345-67-");
  const std::string second(reinterpret_cast<const char*>(&book.At(1)), kRecordSize);
  EXPECT_EQ(second, original.substr(kRecordSize, 20) + std::string(kRecordSize - 20, '\0'));

  // Writing after what was read would lose the third entry: the add and
  // the save refuse.
  EXPECT_EQ(AddErrorCode(file, EntryWithPhone("8-(000)-000-00-")), c.code);
  EXPECT_EQ(book.Count(), 3u);
  EXPECT_EQ(SaveErrorCode(file), c.code);
  EXPECT_EQ(ReadFile(kDataFileName), original);
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedReadTest,
                         ::testing::Values(ReadFailure{"DiskError", EIO, kDeviceError},
                                           ReadFailure{"FileEndsEarly", 0, kReadBeyondEndOfFile}),
                         [](const ::testing::TestParamInfo<ReadFailure>& info) {
                           return info.param.name;
                         });

// A book large enough to be read in parts side by side (where the machine
// has more than one processor): read whole, it is the file; failed at a
// byte of either part, it keeps the entries before that byte alone, as a
// read from the start would.
class FailedReadInPartsTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  static constexpr std::size_t kEntries = 1'100'000;  // 144 MB: two parts at least
  static void SetUpTestSuite() {
    content_ = new std::string(RecordImage({.phone = "8-(912)-345-67-"}));
    content_->resize(kEntries * kRecordSize);
    for (std::size_t i = 1; i < kEntries; ++i) {
      char* record = content_->data() + i * kRecordSize;
      std::memcpy(record, content_->data(), kRecordSize);
      char digits[9];
      std::snprintf(digits, sizeof digits, "%08zu", i);
      std::memcpy(record + 1 + 4, digits, 8);  // a number of its own: 8-(9 and eight digits
    }
  }
  static void TearDownTestSuite() { delete std::exchange(content_, nullptr); }

  static std::string* content_;
  testing::TempWorkingDir dir_;
};
std::string* FailedReadInPartsTest::content_ = nullptr;

TEST_P(FailedReadInPartsTest, KeepsTheEntriesBeforeTheFirstByteNotRead) {
  WriteFile(kDataFileName, *content_);
  const std::size_t good_bytes = GetParam();
  FailingRead failing(good_bytes, EIO);
  TPhoneBook book;
  DataFile file(book, failing);
  const bool whole = good_bytes >= content_->size();
  EXPECT_EQ(LoadErrorCode(file), whole ? 0 : kDeviceError);
  const std::size_t kept = whole ? kEntries : good_bytes / kRecordSize + 1;
  ASSERT_EQ(book.Count(), kept);
  const std::size_t good = std::min(good_bytes, content_->size());
  EXPECT_EQ(std::memcmp(&book.At(0), content_->data(), good), 0);
  const auto* tail = reinterpret_cast<const char*>(&book.At(0)) + good;
  EXPECT_TRUE(std::all_of(tail, tail + (kept * kRecordSize - good), [](char c) { return c == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Places, FailedReadInPartsTest,
    ::testing::Values(std::size_t{1000} * kRecordSize + 20,      // in the first part
                      std::size_t{1'050'000} * kRecordSize + 7,  // in the last one
                      std::size_t{1'100'000} * kRecordSize));    // nowhere

}  // namespace
}  // namespace phonebook
