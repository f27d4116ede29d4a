// The data file as the user's own: links, other users' files and other
// programs writing at the same time never make a write destroy a byte, and
// every entry the user was told is added is in the file.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "phonebook/data_file.h"
#include "support/entries.h"
#include "support/io_error_code.h"
#include "support/lock_holder_process.h"
#include "support/other_user.h"
#include "support/record_images.h"
#include "support/telling_child.h"
#include "support/temp_dir.h"

namespace phonebook {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::EntryWithPhone;
using testing::IoErrorCodeOf;
using testing::ReadFile;
using testing::RecordImage;
using testing::SameBytes;
using testing::WriteFile;

constexpr uid_t kUser = testing::kNobody;
constexpr uid_t kOther = testing::kSomeoneElse;

std::string Numbered(const std::string& prefix, std::size_t from, std::size_t count) {
  std::string image;
  for (std::size_t i = from; i < from + count; ++i) {
    image += RecordImage({.phone = prefix + std::to_string(1000 + i) + "-", .first_name = "N"});
  }
  return image;
}

TPhoneRecord NumberedEntry(const std::string& prefix, std::size_t i) {
  return EntryWithPhone(prefix + std::to_string(1000 + i) + "-");
}

// How many times each record of `image` is in it.
std::map<std::string, int> RecordCounts(const std::string& image) {
  std::map<std::string, int> counts;
  for (std::size_t at = 0; at + kRecordSize <= image.size(); at += kRecordSize) {
    ++counts[image.substr(at, kRecordSize)];
  }
  return counts;
}

// Runs `action` in a child process, as `user` when root may become that
// user, and returns its exit status (-1 when it did not end normally).
int InChild(std::optional<uid_t> user, const std::function<int()>& action) {
  if (user) return testing::RunAs(*user, *user, action);
  const pid_t child = fork();
  if (child == 0) _exit(action());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the user's one add did in a folder another may have prepared.
enum Outcome : int {
  kAdded = 1,
  kLoadRefused = 2,  // the load raised an error and showed nothing
  kLoadShownWriteRefused = 3,
  kAddRefused = 4,
  kUnexpected = 5,
};

// The user starts in `folder`, loads, adds one entry and exits.
int AddOnce(const fs::path& folder) {
  fs::current_path(folder);
  TPhoneBook book;
  DataFile file(book);
  bool load_refused = false;
  try {
    file.LoadPhoneBook();
  } catch (const IoError& error) {
    if (error.Code() != kFileNotFound) {
      if (book.Count() != 0) return kUnexpected;
      load_refused = true;
    }
  }
  const bool write_refused = file.Refusal().has_value();
  const int add = IoErrorCodeOf([&] { file.AddEntry(EntryWithPhone("8-(912)-345-67-")); });
  const int save = IoErrorCodeOf([&] { file.SavePhoneBook(); });
  if (add == 0 && save == 0) return load_refused || write_refused ? kUnexpected : kAdded;
  if (add != kAccessDenied) return kUnexpected;
  if (load_refused) return kLoadRefused;
  return write_refused ? kLoadShownWriteRefused : kAddRefused;
}

struct LinkCase {
  const char* name;
  bool needs_root;
  // Lays out the user's and the stranger's files under `root`; returns
  // the folder the user starts in.
  std::function<fs::path(const fs::path& root)> lay_out;
  Outcome outcome;
};

// Gives `path` to the user the add runs as: kUser when the test runs as
// root, which then acts as that user.
void GiveToTheUser(const fs::path& path) {
  if (geteuid() == 0) {
    ASSERT_EQ(lchown(path.c_str(), kUser, kUser), 0) << path;
  }
}

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

// A folder of the user's own, 0700, with a file "notes" in it.
fs::path UsersHome(const fs::path& root) {
  const fs::path home = root / "home";
  fs::create_directory(home);
  WriteFile(home / "notes", "export PATH=$HOME/bin:$PATH\n# the user's own settings\n");
  GiveToTheUser(home);
  GiveToTheUser(home / "notes");
  chmod(home.c_str(), 0700);
  return home;
}

// A folder anyone may write, as /tmp.
fs::path SharedFolder(const fs::path& root) {
  const fs::path shared = root / "shared";
  fs::create_directory(shared);
  chmod(shared.c_str(), 01777);
  return shared;
}

// Makes `link` pointing at `target` as the stranger.
void PlantLink(const fs::path& target, const fs::path& link) {
  ASSERT_EQ(testing::RunAs(kOther, kOther, [&] { return symlink(target.c_str(), link.c_str()); }),
            0);
}

class LinkAndOwnerTest : public ::testing::TestWithParam<LinkCase> {
 protected:
  testing::TempWorkingDir dir_;
};

// Every file under `root` and its bytes (links as their text).
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_symlink()) {
      files[entry.path()] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[entry.path()] = ReadFile(entry.path());
    }
  }
  return files;
}

TEST_P(LinkAndOwnerTest, NothingButThePhoneBookChanges) {
  const LinkCase& c = GetParam();
  const bool as_root = geteuid() == 0;
  if (c.needs_root && !as_root) GTEST_SKIP() << "needs root to act as two other users";
  if (as_root) {
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);  // a way in for the users
  }
  const fs::path start = c.lay_out(dir_.path());
  const auto before = Snapshot(dir_.path());

  const std::optional<uid_t> user = as_root ? std::optional(kUser) : std::nullopt;
  EXPECT_EQ(InChild(user, [&] { return AddOnce(start); }), c.outcome);

  auto after = Snapshot(dir_.path());
  const fs::path data = start / kDataFileName;
  if (c.outcome == kAdded) {
    const std::string added = RecordImage({.phone = "8-(912)-345-67-"});
    const std::string now = ReadFile(data);
    EXPECT_TRUE(now.ends_with(added));
    const fs::path target = fs::is_symlink(data) ? fs::canonical(data) : data;
    ASSERT_TRUE(after.count(target));
    after[target] = now.substr(0, now.size() - added.size());
    if (!before.count(target)) after.erase(target);
  }
  EXPECT_EQ(after, before) << "a file other than the phone book changed, or appeared";
}

INSTANTIATE_TEST_SUITE_P(
    Folders, LinkAndOwnerTest,
    ::testing::Values(LinkCase{"LinkToATextFile", false,
                               [](const fs::path& root) {
                                 WriteFile(root / "notes.txt", std::string(103, 'x') + "\n");
                                 GiveToTheUser(root / "notes.txt");
                                 fs::create_symlink("notes.txt", root / kDataFileName);
                                 GiveToTheUser(root / kDataFileName);
                                 return root;
                               },
                               kLoadShownWriteRefused},
                      LinkCase{"LinkToTheUsersOwnPhoneBook", false,
                               [](const fs::path& root) {
                                 fs::create_directory(root / "books");
                                 WriteFile(root / "books" / "mine.dat", Numbered("8-(495)-", 0, 3));
                                 GiveToTheUser(root / "books" / "mine.dat");
                                 fs::create_symlink("books/mine.dat", root / kDataFileName);
                                 GiveToTheUser(root / kDataFileName);
                                 return root;
                               },
                               kAdded},
                      LinkCase{"StrangersLinkToTheUsersFileInASharedFolder", true,
                               [](const fs::path& root) {
                                 const fs::path home = UsersHome(root);
                                 const fs::path shared = SharedFolder(root);
                                 PlantLink(home / "notes", shared / kDataFileName);
                                 return shared;
                               },
                               kLoadRefused},
                      LinkCase{"StrangersLinkToNothingInASharedFolder", true,
                               [](const fs::path& root) {
                                 const fs::path home = UsersHome(root);
                                 const fs::path shared = SharedFolder(root);
                                 PlantLink(home / "made-by-the-program", shared / kDataFileName);
                                 return shared;
                               },
                               kAddRefused},
                      LinkCase{"StrangersPhoneBookInASharedFolder", true,
                               [](const fs::path& root) {
                                 const fs::path shared = SharedFolder(root);
                                 WriteFile(shared / kDataFileName, Numbered("8-(495)-", 0, 3));
                                 EXPECT_EQ(chown((shared / kDataFileName).c_str(), kOther, kOther),
                                           0);
                                 chmod((shared / kDataFileName).c_str(), 0666);
                                 return shared;
                               },
                               kLoadRefused},
                      LinkCase{"UsersOwnPhoneBookInASharedFolder", true,
                               [](const fs::path& root) {
                                 const fs::path shared = SharedFolder(root);
                                 WriteFile(shared / kDataFileName, Numbered("8-(495)-", 0, 3));
                                 GiveToTheUser(shared / kDataFileName);
                                 return shared;
                               },
                               kAdded},
                      LinkCase{"NoFileInASharedFolder", true,
                               [](const fs::path& root) { return SharedFolder(root); }, kAdded}),
    [](const auto& info) { return std::string(info.param.name); });

// Sets fs.protected_symlinks for a test's run where it may, and puts it
// back: with it the kernel itself refuses a stranger's link in a sticky
// folder, and the program must not depend on that.
class KernelLinkProtection {
 public:
  explicit KernelLinkProtection(char wanted) {
    std::ifstream in(kPath);
    if (!(in >> previous_)) return;
    std::ofstream out(kPath);
    set_ = static_cast<bool>(out << wanted << '\n');
  }
  ~KernelLinkProtection() {
    if (!set_) return;
    std::ofstream out(kPath);
    out << previous_ << '\n';
  }
  bool Set() const { return set_; }

 private:
  static constexpr const char* kPath = "/proc/sys/fs/protected_symlinks";
  char previous_ = '1';
  bool set_ = false;
};

// In a sticky folder open to all, a stranger puts a link to another phone
// book of the user's under the data file's name and takes it away again, over and over,
// while the user adds: the user's file never gains a byte, and every add
// that says it succeeded is in the data file of that folder.
TEST(LinkRaceTest, StrangersLinkSwappedInDuringTheOpenIsNeverWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  testing::TempWorkingDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const KernelLinkProtection unprotected('0');
  std::cout << "fs.protected_symlinks " << (unprotected.Set() ? "set to 0" : "left as it is")
            << " for this test\n";
  const fs::path home = UsersHome(dir.path());
  const fs::path shared = SharedFolder(dir.path());
  const fs::path data = shared / kDataFileName;
  const fs::path target = home / "work.dat";
  const std::string work = Numbered("8-(495)-", 0, 3);
  WriteFile(target, work);
  GiveToTheUser(target);

  const pid_t stranger = fork();
  if (stranger == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kOther) != 0 || setuid(kOther) != 0) _exit(99);
    for (;;) {
      if (symlink(target.c_str(), data.c_str()) == 0) unlink(data.c_str());
    }
  }
  ASSERT_GT(stranger, 0);

  // The user's side: each try starts with no file of the user's there.
  const int user = testing::RunAs(kUser, kUser, [&] {
    fs::current_path(shared);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int added = 0;
    for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
      struct stat st;
      if (lstat(kDataFileName, &st) == 0 && S_ISREG(st.st_mode)) unlink(kDataFileName);
      TPhoneBook book;
      DataFile file(book);
      try {
        file.LoadPhoneBook();
      } catch (const IoError&) {
      }
      const TPhoneRecord entry = NumberedEntry("8-(912)-", static_cast<std::size_t>(i % 9000));
      try {
        file.AddEntry(entry);
      } catch (const IoError&) {
        continue;
      }
      // Said to be added: then it is in the user's own file of that name,
      // which the stranger cannot take away from a sticky folder.
      if (lstat(kDataFileName, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != kUser) return 1;
      if (!ReadFile(kDataFileName).ends_with(Bytes(entry))) return 2;
      ++added;
    }
    return added > 0 ? 0 : 3;
  });
  kill(stranger, SIGKILL);
  waitpid(stranger, nullptr, 0);
  EXPECT_EQ(user, 0) << "1, 2: an add said it succeeded but is not in the data file; "
                        "3: no add got through at all";
  EXPECT_EQ(ReadFile(target), work) << "the user's other book was written through the link";
}

// A file made by the program is the user's alone.
TEST(NewDataFileTest, IsTheUsersAloneWhateverTheUmask) {
  testing::TempWorkingDir dir;
  const mode_t previous = umask(0);
  TPhoneBook book;
  DataFile file(book);
  file.AddEntry(EntryWithPhone("8-(912)-345-67-"));
  umask(previous);
  struct stat st;
  ASSERT_EQ(stat(kDataFileName, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
}

// Another program writing the file while the user adds. Each case ends
// with every entry anyone wrote in the file exactly once, whole.
class ForeignWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(kDataFileName, old_); }

  testing::TempWorkingDir dir_;
  const std::string old_ = Numbered("8-(495)-", 0, 100);
};

// Appends `count` records, one write each, without any lock, as a simple
// tool would.
void AppendWithoutLock(const std::string& image, std::size_t pause_us) {
  const int fd = open(kDataFileName, O_WRONLY | O_APPEND);
  for (std::size_t at = 0; at < image.size(); at += kRecordSize) {
    if (write(fd, image.data() + at, kRecordSize) != static_cast<ssize_t>(kRecordSize)) _exit(1);
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
  }
  close(fd);
}

TEST_F(ForeignWriterTest, ProgramAppendingWithoutALockLosesNothing) {
  const std::string theirs = Numbered("8-(700)-", 0, 400);
  TPhoneBook book;
  DataFile file(book);
  file.LoadPhoneBook();
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    AppendWithoutLock(theirs, 200);
    _exit(0);
  }
  std::string ours;
  for (std::size_t i = 0; i < 60; ++i) {
    EXPECT_TRUE(file.AddEntry(NumberedEntry("8-(600)-", i)));
    ours += Bytes(NumberedEntry("8-(600)-", i));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  file.SavePhoneBook();

  const std::string content = ReadFile(kDataFileName);
  EXPECT_EQ(content.size() % kRecordSize, 0u) << "a half record is in the file";
  std::map<std::string, int> expected = RecordCounts(old_ + theirs + ours);
  EXPECT_EQ(RecordCounts(content), expected);
  EXPECT_EQ(content.substr(0, old_.size()), old_);
}

// A second copy of the program (the command line's import, say) adds at the
// same time: the lock lets one write at a time, and each takes in what the
// other wrote.
TEST_F(ForeignWriterTest, TwoWritersAtOnceKeepEachOthersEntries) {
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    TPhoneBook book;
    DataFile file(book);
    file.LoadPhoneBook();
    for (std::size_t i = 0; i < 150; ++i) file.AddEntry(NumberedEntry("8-(700)-", i));
    _exit(0);
  }
  TPhoneBook book;
  DataFile file(book);
  file.LoadPhoneBook();
  for (std::size_t i = 0; i < 150; ++i) file.AddEntry(NumberedEntry("8-(600)-", i));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);

  std::string both;
  for (std::size_t i = 0; i < 150; ++i) {
    both += Bytes(NumberedEntry("8-(600)-", i)) + Bytes(NumberedEntry("8-(700)-", i));
  }
  EXPECT_EQ(RecordCounts(ReadFile(kDataFileName)), RecordCounts(old_ + both));
}

// Whether someone waits for a lock on the file with inode `inode`: the
// kernel lists a blocked waiter in /proc/locks with "->".
bool SomeoneWaitsForALockOn(ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string on = ":";
  on += std::to_string(inode);
  on += ' ';
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(on) != std::string::npos) return true;
  }
  return false;
}

// A program holding the lock makes the add wait for it: the add comes after
// what that program appended, and takes it into the book.
TEST_F(ForeignWriterTest, AddWaitsForAProgramThatHoldsTheLock) {
  const std::string theirs = Numbered("8-(700)-", 0, 1);
  struct stat st = {};
  ASSERT_EQ(stat(kDataFileName, &st), 0);
  testing::TellingChild holder([&](const auto& tell) {
    const int fd = open(kDataFileName, O_RDWR | O_APPEND);
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    if (fcntl(fd, F_OFD_SETLKW, &whole) != 0) return 1;
    tell('L');
    // Written only once the add waits for the lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!SomeoneWaitsForALockOn(st.st_ino)) {
      if (std::chrono::steady_clock::now() > deadline) return 2;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (write(fd, theirs.data(), theirs.size()) != static_cast<ssize_t>(theirs.size())) return 1;
    return 0;  // the lock goes with the process
  });
  ASSERT_EQ(holder.Heard(), 'L');
  TPhoneBook book;
  DataFile file(book);
  file.LoadPhoneBook();
  const TPhoneRecord mine = EntryWithPhone("8-(600)-000-00-");
  file.AddEntry(mine);
  const int status = holder.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "2: the add never waited for the lock";
  EXPECT_TRUE(SameBytes(ReadFile(kDataFileName), old_ + theirs + Bytes(mine)));
  EXPECT_EQ(book.Count(), 102u);
  EXPECT_EQ(Bytes(book.At(100)), theirs);
}

// An older copy restored in place with the tools users restore with: same
// inode, same size, same modification time as the file the run last wrote.
// Only the change time tells, and the entries the run confirmed since the
// copy are written again.
// How a test waits for the lock: it notes whom it was told of, lets
// `release` free the lock after a few tries, and gives up when told to.
class RecordingLockWait : public LockWait {
 public:
  bool Wait(const LockHolder& holder, const std::function<bool()>& try_lock) override {
    told.push_back(holder);
    if (give_up) return false;
    for (int tries = 1;; ++tries) {
      if (try_lock()) return true;
      if (tries == 3) release();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::vector<LockHolder> told;
  std::function<void()> release;
  bool give_up = false;
};

// A process of another program, holding a write lock on the data file: an
// open-file-description lock taken by a process of this test's, or a
// process-associated one taken by Python's lockf.
struct HolderCase {
  const char* name;
  std::vector<std::string> command;  // empty: a child of this test's
  std::string program;               // what /proc calls it
};

void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.name; }

// This test's own program as /proc calls it, which its children keep.
std::string OwnProgramName() {
  std::string name = ReadFile("/proc/self/comm");
  if (name.ends_with('\n')) name.pop_back();
  return name;
}

class HeldLockTest : public ::testing::TestWithParam<HolderCase> {
 protected:
  void SetUp() override { WriteFile(kDataFileName, old_); }

  testing::TempWorkingDir dir_;
  const std::string old_ = Numbered("8-(495)-", 0, 3);
};

TEST_P(HeldLockTest, AddSaysWhoHoldsItAndWritesOnceItIsFree) {
  testing::LockHolderProcess holder(GetParam().command);
  const pid_t pid = holder.Pid();
  TPhoneBook book;
  DataFile file(book);
  file.LoadPhoneBook();
  RecordingLockWait wait;
  wait.release = [&holder] { holder.Release(); };
  file.SetLockWait(&wait);
  const TPhoneRecord mine = EntryWithPhone("8-(600)-000-00-");
  EXPECT_TRUE(file.AddEntry(mine));
  ASSERT_EQ(wait.told.size(), 1u);
  EXPECT_EQ(wait.told[0].pid, pid);
  EXPECT_EQ(wait.told[0].program, GetParam().program);
  EXPECT_EQ(ReadFile(kDataFileName), old_ + Bytes(mine));
}

TEST_P(HeldLockTest, GivenUpWaitLeavesTheFileAsItWasAndNamesTheHolder) {
  testing::LockHolderProcess holder(GetParam().command);
  TPhoneBook book;
  DataFile file(book);
  file.LoadPhoneBook();
  RecordingLockWait wait;
  wait.give_up = true;
  file.SetLockWait(&wait);
  try {
    file.AddEntry(EntryWithPhone("8-(600)-000-00-"));
    ADD_FAILURE() << "the add went through a held lock";
  } catch (const DataFileBusy& busy) {
    EXPECT_EQ(busy.Code(), kLockViolation);
    EXPECT_EQ(busy.Holder().pid, holder.Pid());
    EXPECT_EQ(busy.Holder().program, GetParam().program);
  }
  EXPECT_EQ(book.Count(), 4u) << "the entry is kept for the next write";
  EXPECT_EQ(ReadFile(kDataFileName), old_);
  holder.Release();
  file.SavePhoneBook();  // the next write, with the lock free, takes it
  EXPECT_EQ(ReadFile(kDataFileName), old_ + RecordImage({.phone = "8-(600)-000-00-"}));
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldLockTest,
                         ::testing::Values(HolderCase{"OpenFileLockOfAChild", {}, OwnProgramName()},
                                           HolderCase{"LockfOfPython",
                                                      {"python3", "-c",
                                                       "import fcntl, os, sys, time\n"
                                                       "fd = os.open('myZelmo.dat', os.O_RDWR)\n"
                                                       "fcntl.lockf(fd, fcntl.LOCK_EX)\n"
                                                       "sys.stdout.write('L'); sys.stdout.flush()\n"
                                                       "time.sleep(60)\n"},
                                                      "python3"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ForeignWriterTest, BackupRestoredInPlaceGetsTheConfirmedEntriesBack) {
  const struct {
    const char* name;
    const char* restore;  // a shell command: backup.dat onto the data file
  } restores[] = {
      {"cp -p", "cp -p backup.dat myZelmo.dat"},
      {"rsync --inplace -t -c", "rsync --inplace -t -c backup.dat myZelmo.dat"},
  };
  for (const auto& r : restores) {
    SCOPED_TRACE(r.name);
    // A failing row ends its own check only: the rows after it are checked too.
    [&] {
      if (std::string(r.name).starts_with("rsync") && std::system("command -v rsync >/dev/null")) {
        std::cout << "rsync is not installed: " << r.name << " skipped\n";
        return;
      }
      WriteFile(kDataFileName, old_);
      TPhoneBook book;
      DataFile file(book);
      file.LoadPhoneBook();
      const TPhoneRecord confirmed = EntryWithPhone("8-(600)-000-01-");
      ASSERT_TRUE(file.AddEntry(confirmed));
      // The backup: as large as the file now is, another entry in the last
      // place, with the file's modification time.
      const std::string other = RecordImage({.phone = "8-(700)-000-01-", .first_name = "Z"});
      WriteFile("backup.dat", old_ + other);
      ASSERT_EQ(std::system("touch -r myZelmo.dat backup.dat"), 0);
      struct stat written;
      ASSERT_EQ(stat(kDataFileName, &written), 0);
      ASSERT_EQ(std::system(r.restore), 0) << r.name;
      struct stat restored;
      ASSERT_EQ(stat(kDataFileName, &restored), 0);
      ASSERT_EQ(restored.st_ino, written.st_ino) << r.name << " did not restore in place";
      ASSERT_EQ(restored.st_size, written.st_size);
      ASSERT_EQ(restored.st_mtim.tv_sec, written.st_mtim.tv_sec);
      ASSERT_EQ(restored.st_mtim.tv_nsec, written.st_mtim.tv_nsec);

      const TPhoneRecord next = EntryWithPhone("8-(600)-000-02-");
      ASSERT_TRUE(file.AddEntry(next));
      EXPECT_TRUE(SameBytes(ReadFile(kDataFileName), old_ + other + Bytes(confirmed) + Bytes(next)))
          << r.name;
      EXPECT_EQ(Bytes(book.At(book.Count() - 2)), other) << r.name << ": not taken into the book";
    }();
  }
}

// Fails the flush of the entries the next write sends, as a failing disk
// does; optionally the cut that undoes them too.
class FailingFlush : public FileSystem {
 public:
  explicit FailingFlush(bool cut_fails) : cut_fails_(cut_fails) {}
  void Arm() { armed_ = true; }
  void Disarm() { armed_ = false; }

  int Fdatasync(int fd) override {
    if (!armed_ || flush_failed_) return FileSystem::Fdatasync(fd);
    flush_failed_ = true;
    errno = EIO;
    return -1;
  }
  int Ftruncate(int fd, off_t length) override {
    if (armed_ && cut_fails_) {
      errno = EIO;
      return -1;
    }
    return FileSystem::Ftruncate(fd, length);
  }

 private:
  bool cut_fails_;
  bool armed_ = false;
  bool flush_failed_ = false;
};

// After a flush failed, the entries it held are written again, not trusted
// to the page cache that still shows them.
TEST(FailedFlushTest, EntriesOfAFailedFlushAreWrittenAgain) {
  for (const bool cut_fails : {false, true}) {
    testing::TempWorkingDir dir;
    const std::string old = Numbered("8-(495)-", 0, 10);
    WriteFile(kDataFileName, old);
    FailingFlush failing(cut_fails);
    TPhoneBook book;
    DataFile file(book, failing);
    file.LoadPhoneBook();
    const TPhoneRecord entry = EntryWithPhone("8-(912)-345-67-");
    failing.Arm();
    EXPECT_EQ(IoErrorCodeOf([&] { file.AddEntry(entry); }), kDeviceError)
        << "cut fails: " << cut_fails;
    failing.Disarm();
    const std::size_t size_before = ReadFile(kDataFileName).size();

    file.SavePhoneBook();
    const std::string content = ReadFile(kDataFileName);
    EXPECT_EQ(content.size(), size_before + kRecordSize) << "cut fails: " << cut_fails;
    EXPECT_TRUE(content.ends_with(Bytes(entry))) << "cut fails: " << cut_fails;
    EXPECT_EQ(content.substr(0, old.size()), old);
  }
}

// A file system without unnamed files: the file is made under its name,
// and a failed first write removes only the file this run made.
class NoUnnamedFiles : public FileSystem {
 public:
  int Open(const std::string& path, int flags, mode_t mode) override {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
      errno = EOPNOTSUPP;
      return -1;
    }
    return FileSystem::Open(path, flags, mode);
  }
  // Another program renames its own file into place while the write fails.
  std::function<void()> on_flush;
  int Fdatasync(int fd) override {
    if (!on_flush) return FileSystem::Fdatasync(fd);
    std::exchange(on_flush, nullptr)();
    errno = EIO;
    return -1;
  }
};

TEST(NewDataFileTest, MadeUnderItsNameWhereThereAreNoUnnamedFiles) {
  testing::TempWorkingDir dir;
  NoUnnamedFiles no_unnamed;
  TPhoneBook book;
  DataFile file(book, no_unnamed);
  const mode_t previous = umask(0);
  file.AddEntry(EntryWithPhone("8-(912)-345-67-"));
  umask(previous);
  EXPECT_EQ(ReadFile(kDataFileName), RecordImage({.phone = "8-(912)-345-67-"}));
  EXPECT_EQ(fs::status(kDataFileName).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  testing::TempWorkingDir again;
  TPhoneBook other_book;
  DataFile failing(other_book, no_unnamed);
  const std::string theirs = Numbered("8-(700)-", 0, 2);
  no_unnamed.on_flush = [&] {
    WriteFile("theirs.tmp", theirs);
    fs::rename("theirs.tmp", kDataFileName);
  };
  EXPECT_EQ(IoErrorCodeOf([&] { failing.AddEntry(EntryWithPhone("8-(912)-345-67-")); }),
            kDeviceError);
  EXPECT_EQ(ReadFile(kDataFileName), theirs) << "another program's file was removed";
}

// A file appears between the look for it and the naming of the new one:
// the naming fails, and the other program's entries are kept.
TEST(NewDataFileTest, FileThatAppearsMeanwhileKeepsItsEntries) {
  class AppearsAtLink : public FileSystem {
   public:
    std::string theirs;
    int LinkUnnamed(int fd, const std::string& path) override {
      WriteFile(kDataFileName, theirs);
      return FileSystem::LinkUnnamed(fd, path);
    }
  } appears;
  appears.theirs = Numbered("8-(700)-", 0, 2);
  testing::TempWorkingDir dir;
  TPhoneBook book;
  DataFile file(book, appears);
  const TPhoneRecord mine = EntryWithPhone("8-(912)-345-67-");
  EXPECT_TRUE(file.AddEntry(mine));
  EXPECT_EQ(ReadFile(kDataFileName), appears.theirs + Bytes(mine));
  EXPECT_EQ(book.Count(), 3u);
}

}  // namespace
}  // namespace phonebook
