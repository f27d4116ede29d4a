// One copy per data file and user: the claim as later starts, other users
// and a killed holder meet it.
#include "ui/single_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "phonebook/data_file.h"
#include "support/other_user.h"
#include "support/temp_dir.h"

namespace ui {
namespace {

namespace fs = std::filesystem;
using phonebook::kDataFileName;
using phonebook::testing::kNobody;
using phonebook::testing::RunAs;

class SingleCopyTest : public ::testing::Test {
 protected:
  phonebook::testing::TempWorkingDir dir_;
};

// What a later start on `path` found, as another process would find it.
struct LaterStart {
  bool other_runs;
  bool other_silent;
  bool held;
};

// Starts on `path` from another thread while this one answers, as the
// running copy's event loop does.
LaterStart StartWhileAnswering(const std::string& path) {
  auto later = std::async(std::launch::async, [path] {
    SingleCopy copy(path);
    return LaterStart{copy.OtherCopyRuns(), copy.OtherCopyIsSilent(), copy.Held()};
  });
  while (later.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    QTest::qWait(5);
  }
  return later.get();
}

TEST_F(SingleCopyTest, EveryPathToTheSameFileMeetsTheOneClaim) {
  fs::create_directories("links");
  fs::create_symlink("../myZelmo.dat", "links/myZelmo.dat");  // the file need not exist yet
  fs::create_directories("other");
  SingleCopy first(kDataFileName);
  ASSERT_TRUE(first.Held());
  EXPECT_FALSE(first.OtherCopyRuns());
  first.BringToFrontOnRequest(nullptr);

  for (const char* same :
       {"myZelmo.dat", "./myZelmo.dat", "links/myZelmo.dat", "links/../myZelmo.dat"}) {
    const LaterStart later = StartWhileAnswering(same);
    EXPECT_TRUE(later.other_runs) << same;
    EXPECT_FALSE(later.held) << same;
  }
  const LaterStart elsewhere = StartWhileAnswering("other/myZelmo.dat");  // its own claim
  EXPECT_TRUE(elsewhere.held);
  EXPECT_FALSE(elsewhere.other_runs);
}

// A hard link in another folder is the same file under another place: the
// claim on the file itself meets it, whether the file was there at the
// first start or was made by its first add.
TEST_F(SingleCopyTest, HardLinkInAnotherFolderMeetsTheClaim) {
  for (const bool made_later : {false, true}) {
    phonebook::testing::TempWorkingDir dir;
    fs::create_directories("b");
    if (!made_later) phonebook::testing::WriteFile(kDataFileName, "");
    SingleCopy first(kDataFileName);
    ASSERT_TRUE(first.Held());
    first.BringToFrontOnRequest(nullptr);
    if (made_later) {
      phonebook::testing::WriteFile(kDataFileName, "");
      first.ClaimFile();
    }
    fs::create_hard_link(kDataFileName, "b/myZelmo.dat");
    const LaterStart later = StartWhileAnswering("b/myZelmo.dat");
    EXPECT_TRUE(later.other_runs) << "made later: " << made_later;
    EXPECT_FALSE(later.held) << "made later: " << made_later;
  }
}

TEST_F(SingleCopyTest, LaterStartAsksForTheWindow) {
  SingleCopy first(kDataFileName);
  first.BringToFrontOnRequest(nullptr);
  QSignalSpy asked(&first, &SingleCopy::FrontRequested);
  ASSERT_TRUE(StartWhileAnswering(kDataFileName).other_runs);
  EXPECT_EQ(asked.count(), 1);
}

// A copy that holds the claim but never answers (frozen with SIGSTOP, with
// its queue of knocks full too): later starts give up within the answer
// time and say so, instead of waiting for ever. Once it is killed, its
// claim is gone.
TEST_F(SingleCopyTest, FrozenCopyStopsLaterStartsWithinTheAnswerTimeAndAKilledOneIsGone) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_NE(holder, -1);
  if (holder == 0) {
    SingleCopy claim(kDataFileName);
    const char held = claim.Held() ? 'y' : 'n';
    if (write(ready[1], &held, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');
  ASSERT_EQ(kill(holder, SIGSTOP), 0);

  // More starts at once than the claim's queue takes.
  constexpr int kStarts = 12;
  std::vector<std::future<LaterStart>> starts;
  for (int i = 0; i < kStarts; ++i) {
    starts.push_back(std::async(std::launch::async, [] {
      SingleCopy copy(kDataFileName);
      return LaterStart{copy.OtherCopyRuns(), copy.OtherCopyIsSilent(), copy.Held()};
    }));
  }
  for (auto& start : starts) {
    const LaterStart later = start.get();
    EXPECT_TRUE(later.other_silent);
    EXPECT_FALSE(later.other_runs);
    EXPECT_FALSE(later.held);
  }

  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  SingleCopy next(kDataFileName);
  EXPECT_TRUE(next.Held());
  EXPECT_FALSE(next.OtherCopyRuns());
  EXPECT_FALSE(next.OtherCopyIsSilent());
}

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(SingleCopyTest, AnotherUserCanNeitherBlockNorReachTheClaim) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  // A runtime folder of this user's alone, as a desktop session has one.
  fs::create_directory("runtime");
  ASSERT_EQ(chmod("runtime", 0700), 0);
  const ScopedEnv runtime("XDG_RUNTIME_DIR", (dir_.path() / "runtime").string());
  const auto folder = SingleCopy::FolderFor(geteuid());
  ASSERT_TRUE(folder);
  const std::string name = SingleCopy::NameFor(kDataFileName, geteuid());

  // Another user tries to take this user's claim first: its lock file, its
  // socket, and the name in the abstract namespace that once held it.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t squatter = fork();
  ASSERT_NE(squatter, -1);
  if (squatter == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(1);
    const std::string lock = *folder + "/" + name + ".lock";
    const bool lock_taken = open(lock.c_str(), O_RDWR | O_CREAT, 0666) >= 0;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string path = *folder + "/" + name + ".socket";
    std::memcpy(address.sun_path, path.data(), path.size());
    const bool socket_taken = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const int abstract = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un old_name = {};
    old_name.sun_family = AF_UNIX;
    std::memcpy(old_name.sun_path + 1, name.data(), name.size());
    bind(abstract, reinterpret_cast<sockaddr*>(&old_name), sizeof old_name);
    listen(abstract, 0);  // a full queue: a knock there would wait for ever
    const char taken = lock_taken || socket_taken ? 'y' : 'n';
    if (write(ready[1], &taken, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char taken = 0;
  ASSERT_EQ(read(ready[0], &taken, 1), 1);
  EXPECT_EQ(taken, 'n') << "another user could put a file into this user's claim folder";
  {
    const auto start = std::chrono::steady_clock::now();
    SingleCopy unblocked(kDataFileName);
    EXPECT_TRUE(unblocked.Held());
    EXPECT_FALSE(unblocked.OtherCopyRuns());
    EXPECT_FALSE(unblocked.OtherCopyIsSilent()) << "another user's socket stopped the start";
    EXPECT_LT(std::chrono::steady_clock::now() - start, SingleCopy::kAnswerTimeout);
  }
  kill(squatter, SIGKILL);
  waitpid(squatter, nullptr, 0);

  // Another user's start on the same file is not answered for this user.
  SingleCopy claim(kDataFileName);
  ASSERT_TRUE(claim.Held());
  claim.BringToFrontOnRequest(nullptr);
  QSignalSpy asked(&claim, &SingleCopy::FrontRequested);
  const uid_t owner = geteuid();
  auto knocked = std::async(std::launch::async, [owner] {
    return RunAs(kNobody, kNobody, [owner] {
      // Knocks under this user's name, as a program of the other user may:
      // the claim is there, but not for it.
      const SingleCopy copy(kDataFileName, owner);
      return !copy.Held() && !copy.OtherCopyRuns() && !copy.OtherCopyIsSilent() ? 1 : 0;
    });
  });
  while (knocked.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    QTest::qWait(5);
  }
  ASSERT_EQ(knocked.get(), 1) << "the other user's knock was not refused";
  EXPECT_EQ(asked.count(), 0) << "another user's knock was answered";
  // The other user's own start on the same file stands on its own.
  EXPECT_EQ(RunAs(kNobody, kNobody, [] { return SingleCopy(kDataFileName).Held() ? 0 : 1; }), 0);
}

// Without a runtime folder the claims go to /tmp/phonebook-UID; one that
// another user made there first is not used, and the program runs unguarded
// instead of being blocked or answering to it.
TEST_F(SingleCopyTest, ClaimFolderPlantedByAnotherUserIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  const ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  // A user of its own, so that no other test meets this folder.
  constexpr uid_t kUser = 65532;
  const std::string planted = "/tmp/phonebook-" + std::to_string(kUser);
  fs::remove_all(planted);
  ASSERT_EQ(RunAs(phonebook::testing::kSomeoneElse, phonebook::testing::kSomeoneElse,
                  [&] { return mkdir(planted.c_str(), 0777) == 0 ? 0 : 1; }),
            0);
  EXPECT_FALSE(SingleCopy::FolderFor(kUser));
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  EXPECT_EQ(RunAs(kUser, kUser,
                  [] {
                    const SingleCopy copy(kDataFileName);
                    return !copy.Held() && !copy.OtherCopyRuns() && !copy.OtherCopyIsSilent() ? 0
                                                                                              : 1;
                  }),
            0);
  fs::remove_all(planted);
  // Made by the user, it is the user's.
  EXPECT_EQ(RunAs(kUser, kUser, [] { return SingleCopy(kDataFileName).Held() ? 0 : 1; }), 0);
  struct stat st = {};
  ASSERT_EQ(lstat(planted.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::remove_all(planted);
}

}  // namespace
}  // namespace ui
