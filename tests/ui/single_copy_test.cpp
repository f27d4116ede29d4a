// One copy per data file and user: the claim as later starts, other users
// and a killed holder meet it.
#include "ui/single_copy.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <QSignalSpy>
#include <QTest>
#include <cstring>
#include <filesystem>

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

TEST_F(SingleCopyTest, EveryPathToTheSameFileMeetsTheOneClaim) {
  fs::create_directories("links");
  fs::create_symlink("../myZelmo.dat", "links/myZelmo.dat");  // the file need not exist yet
  fs::create_directories("other");
  SingleCopy first(kDataFileName);
  ASSERT_TRUE(first.Held());
  EXPECT_FALSE(first.OtherCopyRuns());

  for (const char* same :
       {"myZelmo.dat", "./myZelmo.dat", "links/myZelmo.dat", "links/../myZelmo.dat"}) {
    SingleCopy later(same);
    EXPECT_TRUE(later.OtherCopyRuns()) << same;
    EXPECT_FALSE(later.Held()) << same;
  }
  SingleCopy elsewhere("other/myZelmo.dat");  // another file: its own claim
  EXPECT_TRUE(elsewhere.Held());
  EXPECT_FALSE(elsewhere.OtherCopyRuns());
}

TEST_F(SingleCopyTest, LaterStartAsksForTheWindow) {
  SingleCopy first(kDataFileName);
  first.BringToFrontOnRequest(nullptr);
  QSignalSpy asked(&first, &SingleCopy::FrontRequested);
  SingleCopy later(kDataFileName);
  ASSERT_TRUE(later.OtherCopyRuns());
  EXPECT_TRUE(asked.wait(5000));
}

TEST_F(SingleCopyTest, ClaimOfAKilledCopyIsGone) {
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
  EXPECT_TRUE(SingleCopy(kDataFileName).OtherCopyRuns());
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);

  SingleCopy next(kDataFileName);
  EXPECT_TRUE(next.Held());
  EXPECT_FALSE(next.OtherCopyRuns());
}

TEST_F(SingleCopyTest, AnotherUserCanNeitherBlockNorReachTheClaim) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string name = SingleCopy::NameFor(kDataFileName, geteuid());

  // Another user takes this user's name first and holds it.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t squatter = fork();
  ASSERT_NE(squatter, -1);
  if (squatter == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const char bound =
        bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd, 8) == 0 ? 'y'
                                                                                           : 'n';
    if (write(ready[1], &bound, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char bound = 0;
  ASSERT_EQ(read(ready[0], &bound, 1), 1);
  ASSERT_EQ(bound, 'y');
  {
    SingleCopy blocked(kDataFileName);
    EXPECT_FALSE(blocked.OtherCopyRuns()) << "another user's socket stopped the start";
  }
  kill(squatter, SIGKILL);
  waitpid(squatter, nullptr, 0);

  // Another user's start on the same file is not answered for this user.
  SingleCopy claim(kDataFileName);
  ASSERT_TRUE(claim.Held());
  claim.BringToFrontOnRequest(nullptr);
  QSignalSpy asked(&claim, &SingleCopy::FrontRequested);
  const uid_t owner = geteuid();
  const int knocked = RunAs(kNobody, kNobody, [owner] {
    // Knocks under this user's name, as a program of the other user may.
    return SingleCopy(kDataFileName, owner).OtherCopyRuns() ? 1 : 0;
  });
  ASSERT_EQ(knocked, 1) << "the other user's knock did not reach the claim";
  EXPECT_FALSE(asked.wait(300)) << "another user's knock was answered";
  // The other user's own start on the same file stands on its own.
  EXPECT_EQ(RunAs(kNobody, kNobody, [] { return SingleCopy(kDataFileName).Held() ? 0 : 1; }), 0);
}

}  // namespace
}  // namespace ui
