// Faults of the machine and places the data file may live: whatever happens,
// the entries the file held stay in it, and the user is told of a failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "phonebook/data_file.h"
#include "support/file_size_limit.h"
#include "support/io_error_code.h"
#include "support/other_user.h"
#include "support/record_images.h"
#include "support/small_disk.h"
#include "support/telling_child.h"
#include "support/temp_dir.h"

namespace phonebook {
namespace {

namespace fs = std::filesystem;
using testing::FileSizeLimit;
using testing::IoErrorCodeOf;
using testing::ReadFile;
using testing::RecordImage;
using testing::SameBytes;
using testing::WriteFile;

void FillBook(TPhoneBook& book, std::size_t entries, const std::string& tag) {
  for (std::size_t i = 0; i < entries; ++i) {
    TPhoneRecord entry{};
    entry.Phone.Store(tag + std::to_string(i));
    entry.Address.Store(std::string(40, static_cast<char>('a' + i % 26)));
    book.Append(entry);
  }
}

struct stat StatOf(const fs::path& path) {
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

std::string ImageOf(const TPhoneBook& book) {
  const auto records = book.Records();
  return {reinterpret_cast<const char*>(records.data()), records.size_bytes()};
}

// Runs `hook` right after the load has taken the file's size, as another
// program changing the file at that moment would.
class AfterSizeCheck : public FileSystem {
 public:
  explicit AfterSizeCheck(std::function<void()> hook) : hook_(std::move(hook)) {}
  int Fstat(int fd, struct stat* st) override {
    const int result = FileSystem::Fstat(fd, st);
    if (hook_) std::exchange(hook_, nullptr)();
    return result;
  }

 private:
  std::function<void()> hook_;
};

class ReliabilityTest : public ::testing::Test {
 protected:
  testing::TempWorkingDir dir_;
};

TEST_F(ReliabilityTest, FileThatShrinksWhileBeingLoadedIsNotOverwritten) {
  TPhoneBook original;
  FillBook(original, 10, "8-(912)-");
  WriteFile(kDataFileName, ImageOf(original));
  AfterSizeCheck shrink([] { fs::resize_file(kDataFileName, 4 * kRecordSize + 7); });

  TPhoneBook book;
  DataFile file(book, shrink);
  EXPECT_EQ(IoErrorCodeOf([&] { file.LoadPhoneBook(); }), kReadBeyondEndOfFile);
  EXPECT_EQ(book.Count(), 5u);  // four whole entries and the one that was cut
  EXPECT_EQ(IoErrorCodeOf([&] { file.SavePhoneBook(); }), kReadBeyondEndOfFile);
  EXPECT_TRUE(SameBytes(ReadFile(kDataFileName), ImageOf(original).substr(0, 4 * kRecordSize + 7)));
}

TEST_F(ReliabilityTest, FileThatDisappearsWhileBeingLoadedIsStillReadWhole) {
  TPhoneBook original;
  FillBook(original, 10, "8-(912)-");
  WriteFile(kDataFileName, ImageOf(original));
  AfterSizeCheck remove([] { fs::remove(kDataFileName); });

  TPhoneBook book;
  DataFile file(book, remove);
  file.LoadPhoneBook();  // the open file stays readable
  EXPECT_EQ(book.Count(), 10u);
  file.SavePhoneBook();
  EXPECT_TRUE(SameBytes(ReadFile(kDataFileName), ImageOf(original)));
}

// Fails one call of the save with `error` (0: the write makes no progress).
class FailingSaveStep : public FileSystem {
 public:
  enum class Step { Write, Flush };
  FailingSaveStep(Step step, int error) : step_(step), error_(error) {}

  // Calls go through unharmed until this is called, so that a load can come first.
  void Arm() { armed_ = true; }
  void Disarm() { armed_ = false; }
  bool Armed() const { return armed_; }

  ssize_t Write(int fd, const void* buf, std::size_t count) override {
    if (!Failing(Step::Write)) return FileSystem::Write(fd, buf, count);
    return HalfThenFail([&](std::size_t n) { return FileSystem::Write(fd, buf, n); }, count);
  }
  // Only the flush of the new entries fails; the one that undoes them
  // goes through.
  int Fdatasync(int fd) override {
    if (!Failing(Step::Flush) || flush_failed_) return FileSystem::Fdatasync(fd);
    flush_failed_ = true;
    return Fail();
  }

 private:
  bool Failing(Step step) const { return armed_ && step_ == step; }

  // The first write goes half-way, as on a filling disk; the next fails.
  template <class WriteSome>
  ssize_t HalfThenFail(WriteSome write_some, std::size_t count) {
    if (!wrote_some_) {
      wrote_some_ = true;
      return write_some(count / 2);
    }
    return error_ == 0 ? 0 : Fail();
  }
  int Fail() {
    errno = error_;
    return -1;
  }

  Step step_;
  int error_;
  bool armed_ = false;
  bool wrote_some_ = false;
  bool flush_failed_ = false;
};

// Both ways a save writes: behind the loaded entries when the file is still
// the one loaded, or after comparing the file's numbers with the book's
// when it is not.
enum class SavePath { kAppend, kChanged };

const char* NameOf(SavePath path) { return path == SavePath::kAppend ? "append" : "changed"; }

// Loads the data file into `book` and adds `added` entries; for kChanged the
// file is then touched, so that it no longer is the file that was loaded.
void LoadAndAdd(DataFile& file, TPhoneBook& book, std::size_t added, SavePath path) {
  file.LoadPhoneBook();
  FillBook(book, added, "8-(812)-");
  if (path == SavePath::kChanged) {
    const auto later = fs::last_write_time(kDataFileName) + std::chrono::seconds(5);
    fs::last_write_time(kDataFileName, later);
  }
}

// The names beside the data file, to show that a save left nothing else.
std::size_t FilesHere() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("."), fs::directory_iterator()));
}

TEST_F(ReliabilityTest, FailedSaveStepLeavesTheOldFileWholeAndNothingBesideIt) {
  using Step = FailingSaveStep::Step;
  const struct {
    const char* name;
    Step step;
    int error;
    int code;
  } cases[] = {
      {"disk full", Step::Write, ENOSPC, kNoRoomOnDisk},
      {"write makes no progress", Step::Write, 0, 101},
      {"quota", Step::Write, EDQUOT, kNoRoomOnDisk},
      {"flush to disk", Step::Flush, EIO, kDeviceError},
  };
  TPhoneBook old_book;
  FillBook(old_book, 50, "8-(495)-");
  for (const SavePath path : {SavePath::kAppend, SavePath::kChanged}) {
    for (const auto& c : cases) {
      WriteFile(kDataFileName, ImageOf(old_book));
      FailingSaveStep failing(c.step, c.error);
      TPhoneBook book;
      DataFile file(book, failing);
      LoadAndAdd(file, book, 80, path);
      failing.Arm();
      EXPECT_EQ(IoErrorCodeOf([&] { file.SavePhoneBook(); }), c.code)
          << NameOf(path) << ": " << c.name;
      EXPECT_TRUE(SameBytes(ReadFile(kDataFileName), ImageOf(old_book)))
          << NameOf(path) << ": " << c.name;
      EXPECT_EQ(FilesHere(), 1u) << NameOf(path) << ": " << c.name;
    }
  }
}

// The same with the real thing: a file-size limit the save runs into. Once
// there is room again, the save goes through.
TEST_F(ReliabilityTest, SaveIntoAFileSizeLimitLeavesTheOldFileWholeAndTriesAgain) {
  TPhoneBook old_book;
  FillBook(old_book, 3, "8-(495)-");
  WriteFile(kDataFileName, ImageOf(old_book));
  TPhoneBook book;
  DataFile file(book);
  file.LoadPhoneBook();
  FillBook(book, 100, "8-(812)-");
  int code;
  {
    FileSizeLimit limit(1000);
    code = IoErrorCodeOf([&] { file.SavePhoneBook(); });
  }
  EXPECT_EQ(code, kNoRoomOnDisk);
  EXPECT_TRUE(SameBytes(ReadFile(kDataFileName), ImageOf(old_book)));
  EXPECT_EQ(FilesHere(), 1u);
  file.SavePhoneBook();
  EXPECT_TRUE(SameBytes(ReadFile(kDataFileName), ImageOf(book)));
}

// The write fails and so does cutting the file back, as on a disk that is
// failing: both are reported, the write's failure nested in the cut's. The
// next write, once the disk works, cuts off what was left and writes the
// entry whole.
TEST_F(ReliabilityTest, FailedUndoOfAFailedWriteIsReportedWithIt) {
  class FailingCut : public FailingSaveStep {
   public:
    FailingCut() : FailingSaveStep(Step::Write, ENOSPC) {}
    int Ftruncate(int fd, off_t length) override {
      if (!Armed()) return FileSystem::Ftruncate(fd, length);
      errno = EIO;
      return -1;
    }
  };
  TPhoneBook old_book;
  FillBook(old_book, 50, "8-(495)-");
  WriteFile(kDataFileName, ImageOf(old_book));
  FailingCut failing;
  TPhoneBook book;
  DataFile file(book, failing);
  file.LoadPhoneBook();
  TPhoneBook added;
  FillBook(added, 1, "8-(812)-");
  failing.Arm();
  int code = 0;
  int nested_code = 0;
  try {
    file.AddEntry(added.At(0));
  } catch (const IoError& error) {
    code = error.Code();
    nested_code = IoErrorCodeOf([&] { std::rethrow_if_nested(error); });
  }
  EXPECT_EQ(code, kDeviceError);
  EXPECT_EQ(nested_code, kNoRoomOnDisk);
  EXPECT_GT(fs::file_size(kDataFileName), ImageOf(old_book).size());

  failing.Disarm();
  file.SavePhoneBook();
  TPhoneBook expected;
  FillBook(expected, 50, "8-(495)-");
  FillBook(expected, 1, "8-(812)-");
  EXPECT_TRUE(SameBytes(ReadFile(kDataFileName), ImageOf(expected)));
}

// Whether `content` is what a save of `book` over `old_image` may leave:
// the old entries whole and in order, then some or all of the book's new
// ones, then at most a part of one more.
::testing::AssertionResult IsOldThenSomeNew(const std::string& content,
                                            const std::string& old_image,
                                            const std::string& book_image) {
  if (content.compare(0, old_image.size(), old_image) != 0 || content.size() < old_image.size()) {
    return ::testing::AssertionFailure() << "the old entries are not all there, in order";
  }
  if (content.size() > book_image.size() || book_image.compare(0, content.size(), content) != 0) {
    return ::testing::AssertionFailure() << "bytes behind the old entries are not the new ones";
  }
  return ::testing::AssertionSuccess();
}

// A real second process saves and is killed at varied moments of its save,
// from before it starts to after it ends, on either way of saving.
class SaveKilledTest : public ReliabilityTest, public ::testing::WithParamInterface<SavePath> {};

TEST_P(SaveKilledTest, SaveKilledAtAnyMomentKeepsEveryOldEntry) {
  TPhoneBook old_book;
  FillBook(old_book, 40'000, "8-(495)-");
  const std::string old_image = ImageOf(old_book);
  const SavePath path = GetParam();
  // How long an undisturbed save of this kind takes here.
  WriteFile(kDataFileName, old_image);
  TPhoneBook book;
  DataFile timed(book);
  LoadAndAdd(timed, book, 60'000, path);
  const std::string book_image = ImageOf(book);
  const auto start = std::chrono::steady_clock::now();
  timed.SavePhoneBook();
  const auto save_time = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(SameBytes(ReadFile(kDataFileName), book_image));

  int killed_mid_save = 0;
  constexpr int kRuns = 30;
  for (int run = 0; run < kRuns; ++run) {
    WriteFile(kDataFileName, old_image);
    testing::TellingChild child([&](const auto& tell) {
      TPhoneBook child_book;
      DataFile file(child_book);
      LoadAndAdd(file, child_book, 60'000, path);
      tell(1);
      file.SavePhoneBook();
      return 0;
    });
    ASSERT_EQ(child.Heard(), 1) << "the child did not get to its save";
    // Killed at a moment spread over the save's time.
    std::this_thread::sleep_for(save_time * run * 3 / (2 * kRuns));
    kill(child.Pid(), SIGKILL);
    const int status = child.Wait();
    if (WIFSIGNALED(status)) ++killed_mid_save;
    ASSERT_TRUE(IsOldThenSomeNew(ReadFile(kDataFileName), old_image, book_image))
        << NameOf(path) << ", run " << run;
  }
  EXPECT_GT(killed_mid_save, 0) << NameOf(path) << ": no kill landed before the save ended";
}

INSTANTIATE_TEST_SUITE_P(Paths, SaveKilledTest,
                         ::testing::Values(SavePath::kAppend, SavePath::kChanged),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

// A real second process adds entries one by one, telling after each add
// returns, and is killed at varied moments: every entry it confirmed is in
// the file, in order, behind the old ones, also when it started without a
// file.
TEST_F(ReliabilityTest, ProcessKilledAfterAnAddKeepsEveryConfirmedEntry) {
  TPhoneBook old_book;
  FillBook(old_book, 1000, "8-(495)-");
  constexpr std::size_t kAdds = 20;
  TPhoneBook added;
  FillBook(added, kAdds, "8-(812)-");
  for (const bool with_file : {true, false}) {
    const std::string old_image = with_file ? ImageOf(old_book) : std::string();
    TPhoneBook all;
    if (with_file) FillBook(all, 1000, "8-(495)-");
    FillBook(all, kAdds, "8-(812)-");
    const std::string all_image = ImageOf(all);
    for (std::size_t confirmed_wanted = 1; confirmed_wanted <= kAdds; confirmed_wanted += 3) {
      fs::remove(kDataFileName);
      if (with_file) WriteFile(kDataFileName, old_image);
      int confirmed_pipe[2];
      ASSERT_EQ(pipe(confirmed_pipe), 0);
      const pid_t child = fork();
      ASSERT_NE(child, -1);
      if (child == 0) {
        close(confirmed_pipe[0]);
        try {
          TPhoneBook book;
          DataFile file(book);
          try {
            file.LoadPhoneBook();
          } catch (const IoError&) {
            if (with_file) _exit(1);
          }
          for (const TPhoneRecord& entry : added.Records()) {
            file.AddEntry(entry);
            const char byte = 1;
            if (write(confirmed_pipe[1], &byte, 1) != 1) _exit(2);
          }
        } catch (...) {
          _exit(1);
        }
        pause();  // an exit would save; only the kill ends it
        _exit(0);
      }
      close(confirmed_pipe[1]);
      std::size_t confirmed = 0;
      char byte;
      while (confirmed < confirmed_wanted && read(confirmed_pipe[0], &byte, 1) == 1) ++confirmed;
      kill(child, SIGKILL);
      close(confirmed_pipe[0]);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before the kill: " << status;
      ASSERT_EQ(confirmed, confirmed_wanted);

      const std::string content = ReadFile(kDataFileName);
      const std::size_t must_hold = old_image.size() + confirmed * kRecordSize;
      ASSERT_GE(content.size(), must_hold) << "with file " << with_file << ", " << confirmed;
      ASSERT_TRUE(IsOldThenSomeNew(content, old_image, all_image))
          << "with file " << with_file << ", " << confirmed;
    }
  }
}

constexpr uid_t kUser = testing::kNobody;
constexpr uid_t kOther = testing::kSomeoneElse;

// The save needs nothing but the right to write the file itself, checked
// by a real second user in folders that user may not write; in a folder
// others may write, someone else's file is never written.
TEST_F(ReliabilityTest, UserWhoMayWriteOnlyTheFileSavesTheirEntries) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const struct {
    const char* name;
    mode_t folder_mode;
    uid_t file_owner;
    mode_t file_mode;
    bool touched;  // changed since the load, as by another program
    bool refused;
  } cases[] = {
      {"folder not writable", 0755, kUser, 0644, false, false},
      {"folder not writable, file touched", 0755, kUser, 0644, true, false},
      {"someone else's file, folder not writable", 0755, kOther, 0666, false, false},
      {"sticky folder, the user's file", 01777, kUser, 0600, true, false},
      {"sticky folder, someone else's file", 01777, kOther, 0666, false, true},
      {"group's folder, someone else's file", 0775, kOther, 0666, false, true},
  };
  TPhoneBook old_book;
  FillBook(old_book, 300, "8-(495)-");
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);  // a way in for the user
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failing row ends its own check only: the rows after it are checked too.
    [&] {
      const fs::path folder = dir_.path() / c.name;
      fs::create_directory(folder);
      ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
      const fs::path data = folder / kDataFileName;
      WriteFile(data, ImageOf(old_book));
      ASSERT_EQ(chown(data.c_str(), c.file_owner, c.file_owner), 0);
      ASSERT_EQ(chmod(data.c_str(), c.file_mode), 0);

      TPhoneBook added;
      FillBook(added, 1, "8-(812)-");
      const int code = testing::RunAs(kUser, kUser, [&] {
        return IoErrorCodeOf([&] {
          fs::current_path(folder);
          TPhoneBook book;
          DataFile file(book);
          try {
            file.LoadPhoneBook();
          } catch (const DataFileRefused&) {
            if (book.Count() != 0) _exit(98);  // a stranger's entries were shown
            throw;
          }
          if (c.touched && utimensat(AT_FDCWD, kDataFileName, nullptr, 0) != 0) {
            throw IoError::FromErrno(errno);
          }
          file.AddEntry(added.At(0));
          file.SavePhoneBook();
        });
      });
      TPhoneBook expected;
      FillBook(expected, 300, "8-(495)-");
      if (c.refused) {
        EXPECT_EQ(code, kAccessDenied) << c.name;
      } else {
        EXPECT_EQ(code, 0) << c.name;
        FillBook(expected, 1, "8-(812)-");
      }
      EXPECT_TRUE(SameBytes(ReadFile(data), ImageOf(expected))) << c.name;
      EXPECT_EQ(StatOf(data).st_uid, c.file_owner) << c.name;
      EXPECT_EQ(StatOf(data).st_mode & 07777, c.file_mode) << c.name;
    }();
  }
}

TEST_F(ReliabilityTest, NearlyFullDiskTakesTheNewEntries) {
  const testing::SmallDisk disk(dir_.path() / "disk", 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs: " << std::strerror(errno);
  fs::current_path(dir_.path() / "disk");
  TPhoneBook old_book;
  FillBook(old_book, 300, "8-(495)-");
  WriteFile(kDataFileName, ImageOf(old_book));
  // Fill the rest of the disk, as the user's other files would.
  {
    std::ofstream filler("other-files", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  }

  TPhoneBook book;
  DataFile file(book);
  file.LoadPhoneBook();
  FillBook(book, 1, "8-(812)-");
  file.SavePhoneBook();
  fs::current_path(dir_.path());

  EXPECT_TRUE(SameBytes(ReadFile(dir_.path() / "disk" / kDataFileName), ImageOf(book)));
}

// A save keeps everything about the file but its content: owner, group,
// mode, hard links and extended attributes, also when root saves a user's
// file (as with sudo).
class KeptMetadataTest : public ReliabilityTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(KeptMetadataTest, SaveKeepsOwnerModeLinksAndAttributes) {
  TPhoneBook old_book;
  FillBook(old_book, 20, "8-(495)-");
  WriteFile(kDataFileName, ImageOf(old_book));
  const bool as_root = geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(chown(kDataFileName, kUser, kUser), 0);
  }
  ASSERT_EQ(chmod(kDataFileName, GetParam()), 0);
  fs::create_hard_link(kDataFileName, "second-name.dat");
  const bool has_attributes = setxattr(kDataFileName, "user.phonebook.note", "kept", 4, 0) == 0;
  const struct stat before = StatOf(kDataFileName);

  TPhoneBook book;
  DataFile file(book);
  file.LoadPhoneBook();
  FillBook(book, 3, "8-(812)-");
  file.SavePhoneBook();

  const struct stat after = StatOf(kDataFileName);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_TRUE(SameBytes(ReadFile("second-name.dat"), ImageOf(book)));
  if (has_attributes) {
    char value[8] = {};
    EXPECT_EQ(getxattr(kDataFileName, "user.phonebook.note", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, KeptMetadataTest, ::testing::Values(0600, 0640, 0666),
                         [](const ::testing::TestParamInfo<mode_t>& info) {
                           return "Mode0" + std::to_string(info.param / 64) +
                                  std::to_string(info.param / 8 % 8) +
                                  std::to_string(info.param % 8);
                         });

// A file that another program changed since the load gains the book's
// entries where it is: root's save leaves it with its owner and mode.
TEST_F(ReliabilityTest, ChangedFileKeepsItsOwnerWhenRootSaves) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  TPhoneBook old_book;
  FillBook(old_book, 20, "8-(495)-");
  WriteFile(kDataFileName, ImageOf(old_book));
  TPhoneBook book;
  DataFile file(book);
  LoadAndAdd(file, book, 2, SavePath::kChanged);
  ASSERT_EQ(chown(kDataFileName, kUser, kOther), 0);
  ASSERT_EQ(chmod(kDataFileName, 0604), 0);

  file.SavePhoneBook();

  const struct stat after = StatOf(kDataFileName);
  EXPECT_EQ(after.st_uid, kUser);
  EXPECT_EQ(after.st_gid, kOther);
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  EXPECT_TRUE(SameBytes(ReadFile(kDataFileName), ImageOf(book)));
}

}  // namespace
}  // namespace phonebook
