// Faults of the machine during load and save: whatever happens, the data
// file holds either its old content or the new one, and the user is told.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "phonebook/data_file.h"
#include "support/io_error_code.h"
#include "support/record_images.h"
#include "support/temp_dir.h"

namespace phonebook {
namespace {

namespace fs = std::filesystem;
using testing::IoErrorCodeOf;
using testing::ReadFile;
using testing::RecordImage;
using testing::WriteFile;

const std::string kTempName = std::string(kDataFileName) + ".tmp";

void FillBook(TPhoneBook& book, std::size_t entries, const std::string& tag) {
  for (std::size_t i = 0; i < entries; ++i) {
    TPhoneRecord& entry = book.Append();
    entry.Phone.Store(tag + std::to_string(i));
    entry.Address.Store(std::string(40, static_cast<char>('a' + i % 26)));
  }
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
  EXPECT_EQ(IoErrorCodeOf([&] { LoadPhoneBook(book, shrink); }), 100);  // "Read beyond end of file"
  EXPECT_EQ(book.Count(), 5u);  // four whole entries and the one that was cut
  EXPECT_EQ(IoErrorCodeOf([&] { SavePhoneBook(book); }), 100);
  EXPECT_EQ(ReadFile(kDataFileName), ImageOf(original).substr(0, 4 * kRecordSize + 7));
}

TEST_F(ReliabilityTest, FileThatDisappearsWhileBeingLoadedIsStillReadWhole) {
  TPhoneBook original;
  FillBook(original, 10, "8-(912)-");
  WriteFile(kDataFileName, ImageOf(original));
  AfterSizeCheck remove([] { fs::remove(kDataFileName); });

  TPhoneBook book;
  LoadPhoneBook(book, remove);  // the open file stays readable
  EXPECT_EQ(book.Count(), 10u);
  SavePhoneBook(book);
  EXPECT_EQ(ReadFile(kDataFileName), ImageOf(original));
}

// Fails one call of the save with `error` (0: the write makes no progress).
class FailingSaveStep : public FileSystem {
 public:
  enum class Step { Write, Fsync, Close, Rename };
  FailingSaveStep(Step step, int error) : step_(step), error_(error) {}

  ssize_t Write(int fd, const void* buf, std::size_t count) override {
    if (step_ != Step::Write) return FileSystem::Write(fd, buf, count);
    if (!wrote_some_) {  // the first write goes half-way, as on a filling disk
      wrote_some_ = true;
      return FileSystem::Write(fd, buf, count / 2);
    }
    return Fail(0);
  }
  int Fsync(int fd) override { return step_ == Step::Fsync ? Fail(-1) : FileSystem::Fsync(fd); }
  int Close(int fd) override {
    const int result = FileSystem::Close(fd);
    return step_ == Step::Close ? Fail(-1) : result;
  }
  int Rename(const std::string& from, const std::string& to) override {
    return step_ == Step::Rename ? Fail(-1) : FileSystem::Rename(from, to);
  }

 private:
  int Fail(int failed_result) {
    if (error_ == 0) return 0;
    errno = error_;
    return failed_result == 0 ? -1 : failed_result;
  }

  Step step_;
  int error_;
  bool wrote_some_ = false;
};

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
  TPhoneBook new_book;
  FillBook(new_book, 80, "8-(812)-");
  for (const auto& c : cases) {
    WriteFile(kDataFileName, ImageOf(old_book));
    FailingSaveStep failing(c.step, c.error);
    EXPECT_EQ(IoErrorCodeOf([&] { SavePhoneBook(new_book, failing); }), c.code) << c.name;
    EXPECT_EQ(ReadFile(kDataFileName), ImageOf(old_book)) << c.name;
    EXPECT_FALSE(fs::exists(kTempName)) << c.name;
  }
}

TEST_F(ReliabilityTest, SaveKilledAtAnyMomentLeavesOldOrNewContent) {
  TPhoneBook old_book;
  FillBook(old_book, 40'000, "8-(495)-");
  TPhoneBook new_book;
  FillBook(new_book, 60'000, "8-(812)-");
  const std::string old_image = ImageOf(old_book);
  const std::string new_image = ImageOf(new_book);

  SavePhoneBook(old_book);
  const auto start = std::chrono::steady_clock::now();
  SavePhoneBook(new_book);
  const auto save_time = std::chrono::steady_clock::now() - start;

  int killed_mid_save = 0;
  int new_content = 0;
  constexpr int kRuns = 40;
  for (int run = 0; run < kRuns; ++run) {
    SavePhoneBook(old_book);  // also proves a leftover temporary file is no obstacle
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      try {
        SavePhoneBook(new_book);
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    // Kill it anywhere from before the save starts to after it ends.
    std::this_thread::sleep_for(save_time * run * 3 / (2 * kRuns));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status)) ++killed_mid_save;
    const std::string content = ReadFile(kDataFileName);
    ASSERT_TRUE(content == old_image || content == new_image)
        << "run " << run << ": " << content.size() << " bytes of neither content";
    if (content == new_image) ++new_content;
  }
  RecordProperty("killed", killed_mid_save);
  RecordProperty("new_content", new_content);
  EXPECT_GT(killed_mid_save, 0) << "no kill landed before the save ended";
  SavePhoneBook(new_book);
  EXPECT_EQ(ReadFile(kDataFileName), new_image);
  EXPECT_FALSE(fs::exists(kTempName));
}

}  // namespace
}  // namespace phonebook
