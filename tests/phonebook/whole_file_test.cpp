// A file replaced whole or not at all: each step that fails leaves the old
// file byte for byte and nothing beside it, and a writer killed before its
// end leaves nothing the next writer does not remove.
#include "phonebook/whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/io_error_code.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace phonebook {
namespace {

namespace fs = std::filesystem;
using testing::IoErrorCodeOf;
using testing::ReadFile;
using testing::WriteFile;

// The names in the working directory.
std::set<std::string> NamesHere() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

enum class Step { kNone, kWrite, kFlush, kLink, kRename, kFolderFlush };

// The real file system, failing one step with `error` and recording the
// order of the steps that change what is on the disk.
class FailingStep : public FileSystem {
 public:
  FailingStep(Step failing, int error, bool unnamed_files = true)
      : failing_(failing), error_(error), unnamed_files_(unnamed_files) {}

  int Open(const std::string& path, int flags, mode_t mode) override {
    if (!unnamed_files_ && (flags & O_TMPFILE) == O_TMPFILE) return Fail(EOPNOTSUPP);
    const int fd = FileSystem::Open(path, flags, mode);
    if ((flags & O_DIRECTORY) != 0 && (flags & O_TMPFILE) != O_TMPFILE) folders_.insert(fd);
    return fd;
  }
  ssize_t Write(int fd, const void* buf, std::size_t count) override {
    // Part of the first write goes through, as on a disk that fills up.
    if (failing_ == Step::kWrite && written_ > 0) return Fail(error_);
    const std::size_t part = std::min<std::size_t>(count, 3);
    written_ += part;
    return FileSystem::Write(fd, buf, part);
  }
  int Fdatasync(int fd) override {
    steps.push_back(Step::kFlush);
    return failing_ == Step::kFlush ? Fail(error_) : FileSystem::Fdatasync(fd);
  }
  int Fsync(int fd) override {
    const bool folder = folders_.count(fd) != 0;
    steps.push_back(folder ? Step::kFolderFlush : Step::kFlush);
    if (folder && failing_ == Step::kFolderFlush) return Fail(error_);
    return FileSystem::Fsync(fd);
  }
  int LinkUnnamed(int fd, const std::string& path) override {
    steps.push_back(Step::kLink);
    return failing_ == Step::kLink ? Fail(error_) : FileSystem::LinkUnnamed(fd, path);
  }
  int Rename(const std::string& from, const std::string& to) override {
    steps.push_back(Step::kRename);
    return failing_ == Step::kRename ? Fail(error_) : FileSystem::Rename(from, to);
  }
  int Close(int fd) override {
    folders_.erase(fd);
    return FileSystem::Close(fd);
  }

  std::vector<Step> steps;

 private:
  static int Fail(int error) {
    errno = error;
    return -1;
  }

  Step failing_;
  int error_;
  bool unnamed_files_;
  std::size_t written_ = 0;
  std::set<int> folders_;
};

class WholeFileTest : public ::testing::Test {
 protected:
  testing::TempWorkingDir dir_;
};

TEST_F(WholeFileTest, EachFailedStepLeavesTheOldFileAndNothingBesideIt) {
  const struct {
    const char* name;
    Step step;
    int error;
    int code;
  } cases[] = {
      {"full disk on a write", Step::kWrite, ENOSPC, kNoRoomOnDisk},
      {"failing write", Step::kWrite, EIO, kDeviceError},
      {"failing flush", Step::kFlush, EIO, kDeviceError},
      {"full disk at the flush", Step::kFlush, ENOSPC, kNoRoomOnDisk},
      {"failing link", Step::kLink, EIO, kDeviceError},
      {"failing rename", Step::kRename, EACCES, kAccessDenied},
  };
  for (const bool unnamed : {true, false}) {
    for (const auto& c : cases) {
      if (!unnamed && c.step == Step::kLink) continue;
      SCOPED_TRACE(std::string(c.name) + (unnamed ? "" : ", without unnamed files"));
      WriteFile("all.vcf", "the old export\n");
      FailingStep fs(c.step, c.error, unnamed);
      EXPECT_EQ(IoErrorCodeOf([&] { ReplaceWholeFile(fs, "all.vcf", "the new export\n", 0644); }),
                c.code);
      EXPECT_EQ(ReadFile("all.vcf"), "the old export\n");
      EXPECT_EQ(NamesHere(), std::set<std::string>{"all.vcf"});
    }
  }
}

// Named only once it is whole and on the disk; the folder flushed after the
// rename, so that a power cut cannot bring the old file back.
TEST_F(WholeFileTest, IsFlushedThenNamedThenItsFolderFlushed) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed file" : "without unnamed files");
    WriteFile("state", "old");
    FailingStep fs(Step::kNone, 0, unnamed);
    ReplaceWholeFile(fs, "state", std::string(10'000, 'n'), 0600);
    const std::vector<Step> expected =
        unnamed ? std::vector{Step::kFlush, Step::kLink, Step::kRename, Step::kFolderFlush}
                : std::vector{Step::kFlush, Step::kRename, Step::kFolderFlush};
    EXPECT_EQ(fs.steps, expected);
    EXPECT_EQ(ReadFile("state"), std::string(10'000, 'n'));
    EXPECT_EQ(NamesHere(), std::set<std::string>{"state"});
    struct stat st;
    ASSERT_EQ(stat("state", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// A folder flush that fails comes after the rename: the new file is in
// place, and the failure is told all the same.
TEST_F(WholeFileTest, AFailedFolderFlushIsTold) {
  WriteFile("state", "old");
  FailingStep fs(Step::kFolderFlush, EIO);
  EXPECT_EQ(IoErrorCodeOf([&] { ReplaceWholeFile(fs, "state", "new", 0600); }), kDeviceError);
  EXPECT_EQ(NamesHere(), std::set<std::string>{"state"});
}

TEST_F(WholeFileTest, AWriterAbandonedLeavesNothing) {
  WriteFile("all.csv", "old");
  {
    WholeFileWriter writer(DefaultFileSystem(), "all.csv", 0644);
    writer.Append("half of it");
  }
  EXPECT_EQ(ReadFile("all.csv"), "old");
  EXPECT_EQ(NamesHere(), std::set<std::string>{"all.csv"});
}

// A link in the file's place is replaced, never written through.
TEST_F(WholeFileTest, ALinkInItsPlaceIsReplacedNotFollowed) {
  WriteFile("elsewhere", "someone's file");
  fs::create_symlink("elsewhere", "state");
  ReplaceWholeFile(DefaultFileSystem(), "state", "new", 0600);
  EXPECT_FALSE(fs::is_symlink("state"));
  EXPECT_EQ(ReadFile("state"), "new");
  EXPECT_EQ(ReadFile("elsewhere"), "someone's file");
}

// What a writer killed between its link and its rename leaves: removed by
// the next writer of the same file, where it was made by a process that
// has ended. A running writer's file, and anything that is not the user's
// own file, stay.
TEST_F(WholeFileTest, TheNextWriterRemovesWhatAKilledOneLeft) {
  const std::string prefix = OwnNamePrefix("all.vcf");
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  const std::string leftover = prefix + std::to_string(ended) + "-0";
  const std::string running = prefix + std::to_string(getppid()) + "-0";
  const std::string link = prefix + std::to_string(ended) + "-1";
  const std::string other_file = ".other.vcf.new-by-phonebook-" + std::to_string(ended) + "-0";
  WriteFile(leftover, "a whole export, never renamed");
  WriteFile(running, "another writer's, still being written");
  WriteFile(other_file, "another file's");
  WriteFile("elsewhere", "kept");
  fs::create_symlink("elsewhere", link);
  ReplaceWholeFile(DefaultFileSystem(), "all.vcf", "new", 0644);
  EXPECT_EQ(NamesHere(),
            (std::set<std::string>{"all.vcf", running, link, other_file, "elsewhere"}));
  EXPECT_EQ(ReadFile("elsewhere"), "kept");
}

// A real full disk: the old file stays whole, and nothing else is left.
TEST_F(WholeFileTest, AFullDiskLeavesTheOldFile) {
  testing::SmallDisk disk(dir_.path() / "disk", 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
  fs::current_path("disk");
  WriteFile("all.vcf", std::string(20'000, 'o'));
  EXPECT_EQ(IoErrorCodeOf([] {
              ReplaceWholeFile(DefaultFileSystem(), "all.vcf", std::string(60'000, 'n'), 0644);
            }),
            kNoRoomOnDisk);
  EXPECT_EQ(ReadFile("all.vcf"), std::string(20'000, 'o'));
  EXPECT_EQ(NamesHere(), std::set<std::string>{"all.vcf"});
  fs::current_path(dir_.path());
}

}  // namespace
}  // namespace phonebook
