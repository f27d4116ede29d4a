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

#include "phonebook/data_file.h"
#include "support/io_error_code.h"
#include "support/other_user.h"
#include "support/record_images.h"
#include "support/temp_dir.h"

namespace phonebook {
namespace {

namespace fs = std::filesystem;
using testing::IoErrorCodeOf;
using testing::ReadFile;
using testing::RecordImage;
using testing::SameBytes;
using testing::WriteFile;

const std::string kTempName = TempFileFor(kDataFileName);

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
    hook_();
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
  DataFile file(shrink);
  EXPECT_EQ(IoErrorCodeOf([&] { file.LoadPhoneBook(book); }), 100);  // "Read beyond end of file"
  EXPECT_EQ(book.Count(), 5u);  // four whole entries and the one that was cut
  EXPECT_EQ(IoErrorCodeOf([&] { file.SavePhoneBook(book); }), 100);
  EXPECT_TRUE(SameBytes(ReadFile(kDataFileName), ImageOf(original).substr(0, 4 * kRecordSize + 7)));
}

TEST_F(ReliabilityTest, FileThatDisappearsWhileBeingLoadedIsStillReadWhole) {
  TPhoneBook original;
  FillBook(original, 10, "8-(912)-");
  WriteFile(kDataFileName, ImageOf(original));
  AfterSizeCheck remove([] { fs::remove(kDataFileName); });

  TPhoneBook book;
  DataFile file(remove);
  file.LoadPhoneBook(book);  // the open file stays readable
  EXPECT_EQ(book.Count(), 10u);
  file.SavePhoneBook(book);
  EXPECT_TRUE(SameBytes(ReadFile(kDataFileName), ImageOf(original)));
}

// Fails one call of the save with `error` (0: the write makes no progress).
class FailingSaveStep : public FileSystem {
 public:
  enum class Step { Write, Fsync, Close, Rename };
  FailingSaveStep(Step step, int error) : step_(step), error_(error) {}

  // Calls go through unharmed until this is called, so that a load can come first.
  void Arm() { armed_ = true; }

  ssize_t Write(int fd, const void* buf, std::size_t count) override {
    if (!Failing(Step::Write)) return FileSystem::Write(fd, buf, count);
    return HalfThenFail([&](std::size_t n) { return FileSystem::Write(fd, buf, n); }, count);
  }
  ssize_t Pwrite(int fd, const void* buf, std::size_t count, off_t offset) override {
    if (!Failing(Step::Write)) return FileSystem::Pwrite(fd, buf, count, offset);
    return HalfThenFail([&](std::size_t n) { return FileSystem::Pwrite(fd, buf, n, offset); },
                        count);
  }
  int Fsync(int fd) override { return Failing(Step::Fsync) ? Fail() : FileSystem::Fsync(fd); }
  int Close(int fd) override {
    const int result = FileSystem::Close(fd);
    return Failing(Step::Close) ? Fail() : result;
  }
  int Rename(const std::string& from, const std::string& to) override {
    return Failing(Step::Rename) ? Fail() : FileSystem::Rename(from, to);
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
};

// Both ways a save writes: behind the loaded entries when the file is still
// the one loaded, or a whole new file when it is not.
enum class SavePath { kAppend, kReplace };

const char* NameOf(SavePath path) { return path == SavePath::kAppend ? "append" : "replace"; }

// Loads the data file into `book` and adds `added` entries; for kReplace the
// file is then touched, so that it no longer is the file that was loaded.
void LoadAndAdd(DataFile& file, TPhoneBook& book, std::size_t added, SavePath path) {
  file.LoadPhoneBook(book);
  FillBook(book, added, "8-(812)-");
  if (path == SavePath::kReplace) {
    const auto later = fs::last_write_time(kDataFileName) + std::chrono::seconds(5);
    fs::last_write_time(kDataFileName, later);
  }
}

TEST_F(ReliabilityTest, FailedSaveStepLeavesTheOldFileWholeAndNoTemporaryFile) {
  using Step = FailingSaveStep::Step;
  const struct {
    const char* name;
    Step step;
    int error;
    int code;
  } cases[] = {
      {"disk full", Step::Write, ENOSPC, 112}, {"write makes no progress", Step::Write, 0, 101},
      {"quota", Step::Write, EDQUOT, 112},     {"flush to disk", Step::Fsync, EIO, 1117},
      {"close", Step::Close, EIO, 1117},       {"rename", Step::Rename, EXDEV, 31},
  };
  TPhoneBook old_book;
  FillBook(old_book, 50, "8-(495)-");
  for (const SavePath path : {SavePath::kAppend, SavePath::kReplace}) {
    for (const auto& c : cases) {
      // Nothing is renamed in place, and a close after the flush to disk
      // cannot take the entries back.
      if (path == SavePath::kAppend && (c.step == Step::Rename || c.step == Step::Close)) continue;
      WriteFile(kDataFileName, ImageOf(old_book));
      FailingSaveStep failing(c.step, c.error);
      DataFile file(failing);
      TPhoneBook book;
      LoadAndAdd(file, book, 80, path);
      failing.Arm();
      EXPECT_EQ(IoErrorCodeOf([&] { file.SavePhoneBook(book); }), c.code)
          << NameOf(path) << ": " << c.name;
      EXPECT_TRUE(SameBytes(ReadFile(kDataFileName), ImageOf(old_book)))
          << NameOf(path) << ": " << c.name;
      EXPECT_FALSE(fs::exists(kTempName)) << NameOf(path) << ": " << c.name;
    }
  }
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
TEST_F(ReliabilityTest, SaveKilledAtAnyMomentKeepsEveryOldEntry) {
  TPhoneBook old_book;
  FillBook(old_book, 40'000, "8-(495)-");
  const std::string old_image = ImageOf(old_book);
  for (const SavePath path : {SavePath::kAppend, SavePath::kReplace}) {
    // How long an undisturbed save of this kind takes here.
    WriteFile(kDataFileName, old_image);
    DataFile timed;
    TPhoneBook book;
    LoadAndAdd(timed, book, 60'000, path);
    const std::string book_image = ImageOf(book);
    const auto start = std::chrono::steady_clock::now();
    timed.SavePhoneBook(book);
    const auto save_time = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(SameBytes(ReadFile(kDataFileName), book_image));

    int killed_mid_save = 0;
    constexpr int kRuns = 30;
    for (int run = 0; run < kRuns; ++run) {
      WriteFile(kDataFileName, old_image);
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      const pid_t child = fork();
      ASSERT_NE(child, -1);
      if (child == 0) {
        try {
          DataFile file;
          TPhoneBook child_book;
          LoadAndAdd(file, child_book, 60'000, path);
          const char byte = 1;
          if (write(ready[1], &byte, 1) != 1) _exit(2);
          file.SavePhoneBook(child_book);
        } catch (...) {
          _exit(1);
        }
        _exit(0);
      }
      close(ready[1]);
      char byte;
      ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child did not get to its save";
      close(ready[0]);
      std::this_thread::sleep_for(save_time * run * 3 / (2 * kRuns));
      kill(child, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      if (WIFSIGNALED(status)) ++killed_mid_save;
      ASSERT_TRUE(IsOldThenSomeNew(ReadFile(kDataFileName), old_image, book_image))
          << NameOf(path) << ", run " << run;
    }
    EXPECT_GT(killed_mid_save, 0) << NameOf(path) << ": no kill landed before the save ended";
  }
}

constexpr uid_t kUser = testing::kNobody;
constexpr uid_t kOther = testing::kSomeoneElse;

// The save needs nothing but the right to write the file itself, checked
// by a real second user in folders that user may not write.
TEST_F(ReliabilityTest, UserWhoMayWriteOnlyTheFileSavesTheirEntries) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const struct {
    const char* name;
    mode_t folder_mode;
    uid_t file_owner;
    mode_t file_mode;
  } cases[] = {
      {"folder not writable", 0755, kUser, 0644},
      {"sticky folder, someone else's file", 01777, kOther, 0666},
  };
  TPhoneBook old_book;
  FillBook(old_book, 300, "8-(495)-");
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);  // a way in for the user
  for (const auto& c : cases) {
    const fs::path folder = dir_.path() / c.name;
    fs::create_directory(folder);
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
    const fs::path data = folder / kDataFileName;
    WriteFile(data, ImageOf(old_book));
    ASSERT_EQ(chown(data.c_str(), c.file_owner, c.file_owner), 0);
    ASSERT_EQ(chmod(data.c_str(), c.file_mode), 0);

    const int code = testing::RunAs(kUser, kUser, [&] {
      return IoErrorCodeOf([&] {
               fs::current_path(folder);
               DataFile file;
               TPhoneBook book;
               file.LoadPhoneBook(book);
               FillBook(book, 1, "8-(812)-");
               file.SavePhoneBook(book);
             }) != 0;
    });
    EXPECT_EQ(code, 0) << c.name;
    TPhoneBook expected;
    FillBook(expected, 300, "8-(495)-");
    FillBook(expected, 1, "8-(812)-");
    EXPECT_TRUE(SameBytes(ReadFile(data), ImageOf(expected))) << c.name;
    EXPECT_EQ(StatOf(data).st_uid, c.file_owner) << c.name;
  }
}

// Mounts a tmpfs of `bytes` at `dir` for the lifetime of the object.
class SmallDisk {
 public:
  SmallDisk(const fs::path& dir, std::size_t bytes) : dir_(dir) {
    fs::create_directory(dir);
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

TEST_F(ReliabilityTest, NearlyFullDiskTakesTheNewEntries) {
  const SmallDisk disk(dir_.path() / "disk", 64 * 1024);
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

  DataFile file;
  TPhoneBook book;
  file.LoadPhoneBook(book);
  FillBook(book, 1, "8-(812)-");
  file.SavePhoneBook(book);
  fs::current_path(dir_.path());

  EXPECT_TRUE(SameBytes(ReadFile(dir_.path() / "disk" / kDataFileName), ImageOf(book)));
}

// A save keeps everything about the file but its content: owner, group,
// mode, hard links and extended attributes, also when root saves a user's
// file (as with sudo).
TEST_F(ReliabilityTest, SaveKeepsOwnerModeLinksAndAttributes) {
  TPhoneBook old_book;
  FillBook(old_book, 20, "8-(495)-");
  WriteFile(kDataFileName, ImageOf(old_book));
  const bool as_root = geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(chown(kDataFileName, kUser, kUser), 0);
  }
  ASSERT_EQ(chmod(kDataFileName, 0640), 0);
  fs::create_hard_link(kDataFileName, "second-name.dat");
  const bool has_attributes = setxattr(kDataFileName, "user.phonebook.note", "kept", 4, 0) == 0;
  const struct stat before = StatOf(kDataFileName);

  DataFile file;
  TPhoneBook book;
  file.LoadPhoneBook(book);
  FillBook(book, 3, "8-(812)-");
  file.SavePhoneBook(book);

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

// A file that another program replaced since the load is replaced in turn,
// but root's save still leaves it with its owner and mode.
TEST_F(ReliabilityTest, ReplacedFileKeepsItsOwnerWhenRootSaves) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  TPhoneBook old_book;
  FillBook(old_book, 20, "8-(495)-");
  WriteFile(kDataFileName, ImageOf(old_book));
  DataFile file;
  TPhoneBook book;
  LoadAndAdd(file, book, 2, SavePath::kReplace);
  ASSERT_EQ(chown(kDataFileName, kUser, kOther), 0);
  ASSERT_EQ(chmod(kDataFileName, 0604), 0);

  file.SavePhoneBook(book);

  const struct stat after = StatOf(kDataFileName);
  EXPECT_EQ(after.st_uid, kUser);
  EXPECT_EQ(after.st_gid, kOther);
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  EXPECT_TRUE(SameBytes(ReadFile(kDataFileName), ImageOf(book)));
}

}  // namespace
}  // namespace phonebook
