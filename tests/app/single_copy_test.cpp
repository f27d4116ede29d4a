// One copy per data file and user: the claim as later starts, other users
// and a killed holder meet it.
#include "app/single_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/claim_server.h"
#include "phonebook/data_file.h"
#include "support/other_user.h"
#include "support/scoped_env.h"
#include "support/telling_child.h"
#include "support/temp_dir.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using phonebook::kDataFileName;
using phonebook::testing::kNobody;
using phonebook::testing::RunAs;
using phonebook::testing::TellingChild;

// The answer time the tests of a silent holder wait: what they check does
// not depend on its length.
constexpr std::chrono::milliseconds kShortWait{300};

// Each test's claims in a runtime folder of its own: no other process on
// the machine (another test, a copy of the program) meets its names.
using phonebook::testing::ScopedEnv;

class SingleCopyTest : public ::testing::Test {
 protected:
  phonebook::testing::TempWorkingDir dir_;
  const bool runtime_made_ = fs::create_directory(dir_.path() / "own-runtime") &&
                             chmod((dir_.path() / "own-runtime").c_str(), 0700) == 0;
  const ScopedEnv own_runtime_{"XDG_RUNTIME_DIR", (dir_.path() / "own-runtime").string()};
};

// A sync relayed to the holder: the connection to reply on, and its request.
using Relayed = std::function<void(phonebook::UniqueFd connection, std::string request)>;

// Answers the knocks at `claim`'s sockets, as the running copy does, until
// `done`; counts the requests for the window. A relayed sync goes to
// `relayed`.
template <class Done>
int AnswerUntil(const SingleCopy& claim, Done done, const Relayed& relayed = {}) {
  std::atomic<int> front_requests = 0;
  const ClaimServer server(claim.Sockets(), geteuid(), [&](Knock knock) {
    if (knock.kind == Knock::Kind::kFront) {
      ++front_requests;
      SingleCopy::Reply(std::move(knock.connection), {});
    } else if (relayed) {
      relayed(std::move(knock.connection), std::move(knock.text));
    }
  });
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return front_requests;
}

// What a later start on `path` asking `ask` found, while `first` answers.
struct LaterStart {
  Claim found;
  int front_requests;  // that `first` got
};

LaterStart StartWhileAnswering(const SingleCopy& first, const std::string& path,
                               Ask ask = Ask::kComeToFront) {
  auto later =
      std::async(std::launch::async, [path, ask] { return SingleCopy(path, ask).State(); });
  const int front_requests = AnswerUntil(first, [&later] {
    return later.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  });
  return {later.get(), front_requests};
}

TEST_F(SingleCopyTest, EveryPathToTheSameFileMeetsTheOneClaim) {
  fs::create_directories("links");
  fs::create_symlink("../myZelmo.dat", "links/myZelmo.dat");  // the file need not exist yet
  fs::create_directories("other");
  const SingleCopy first(kDataFileName, Ask::kComeToFront);
  ASSERT_EQ(first.State(), Claim::kHeld);

  for (const char* same :
       {"myZelmo.dat", "./myZelmo.dat", "links/myZelmo.dat", "links/../myZelmo.dat"}) {
    EXPECT_EQ(StartWhileAnswering(first, same).found, Claim::kOtherAnswers) << same;
  }
  // Its own claim.
  EXPECT_EQ(StartWhileAnswering(first, "other/myZelmo.dat").found, Claim::kHeld);
}

// A hard link in another folder is the same file under another place: the
// claim on the file itself meets it, whether the file was there at the
// first start or was made by its first add.
TEST_F(SingleCopyTest, HardLinkInAnotherFolderMeetsTheClaim) {
  for (const bool made_later : {false, true}) {
    phonebook::testing::TempWorkingDir dir;
    fs::create_directories("b");
    if (!made_later) phonebook::testing::WriteFile(kDataFileName, "");
    SingleCopy first(kDataFileName, Ask::kComeToFront);
    ASSERT_EQ(first.State(), Claim::kHeld);
    EXPECT_EQ(first.ClaimFile().has_value(), false) << "claimed twice";
    if (made_later) {
      phonebook::testing::WriteFile(kDataFileName, "");
      EXPECT_TRUE(first.ClaimFile().has_value());
    }
    EXPECT_EQ(first.Sockets().size(), 2u);
    fs::create_hard_link(kDataFileName, "b/myZelmo.dat");
    EXPECT_EQ(StartWhileAnswering(first, "b/myZelmo.dat").found, Claim::kOtherAnswers)
        << "made later: " << made_later;
  }
}

// A second start asks for the window; the command line only asks whether
// a copy runs, and the window stays where it is.
TEST_F(SingleCopyTest, OnlyASecondStartAsksForTheWindow) {
  const SingleCopy first(kDataFileName, Ask::kComeToFront);
  const LaterStart start = StartWhileAnswering(first, kDataFileName, Ask::kComeToFront);
  EXPECT_EQ(start.found, Claim::kOtherAnswers);
  EXPECT_EQ(start.front_requests, 1);
  const LaterStart probe = StartWhileAnswering(first, kDataFileName, Ask::kWhetherThere);
  EXPECT_EQ(probe.found, Claim::kOtherAnswers);
  EXPECT_EQ(probe.front_requests, 0);
}

// A copy that holds the claim but never answers (frozen with SIGSTOP, with
// its queue of knocks full too): later starts give up within the answer
// time and say so, instead of waiting for ever. Once it is killed, its
// claim is gone.
TEST_F(SingleCopyTest, FrozenCopyStopsLaterStartsWithinTheAnswerTimeAndAKilledOneIsGone) {
  TellingChild holder([](const auto& tell) {
    const SingleCopy claim(kDataFileName, Ask::kComeToFront);
    tell(claim.State() == Claim::kHeld ? 'y' : 'n');
    pause();
    return 0;
  });
  ASSERT_EQ(holder.Heard(), 'y');
  ASSERT_EQ(kill(holder.Pid(), SIGSTOP), 0);

  // More starts at once than the claim's queue takes.
  constexpr int kStarts = 12;
  std::vector<std::future<Claim>> starts;
  for (int i = 0; i < kStarts; ++i) {
    starts.push_back(std::async(std::launch::async, [i] {
      return SingleCopy(kDataFileName, i % 2 == 0 ? Ask::kComeToFront : Ask::kWhetherThere,
                        geteuid(), {}, kShortWait)
          .State();
    }));
  }
  for (auto& start : starts) EXPECT_EQ(start.get(), Claim::kOtherSilent);
  // A start is told which process does not answer.
  const SingleCopy alone(kDataFileName, Ask::kWhetherThere, geteuid(), {}, kShortWait);
  EXPECT_EQ(alone.State(), Claim::kOtherSilent);
  EXPECT_EQ(alone.Holder().pid, holder.Pid());

  kill(holder.Pid(), SIGKILL);
  holder.Wait();
  EXPECT_EQ(SingleCopy(kDataFileName, Ask::kComeToFront).State(), Claim::kHeld);
}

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
  TellingChild squatter([&](const auto& tell) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return 1;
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
    tell(lock_taken || socket_taken ? 'y' : 'n');
    pause();
    return 0;
  });
  EXPECT_EQ(squatter.Heard(), 'n') << "another user could put a file into this user's claim folder";
  {
    const auto start = std::chrono::steady_clock::now();
    const SingleCopy unblocked(kDataFileName, Ask::kComeToFront);
    EXPECT_EQ(unblocked.State(), Claim::kHeld) << "another user's socket stopped the start";
    EXPECT_LT(std::chrono::steady_clock::now() - start, SingleCopy::kAnswerTimeout);
  }
  kill(squatter.Pid(), SIGKILL);
  squatter.Wait();

  // Another user's start on the same file is not answered for this user.
  const SingleCopy claim(kDataFileName, Ask::kComeToFront);
  ASSERT_EQ(claim.State(), Claim::kHeld);
  const uid_t owner = geteuid();
  auto knocked = std::async(std::launch::async, [owner] {
    return RunAs(kNobody, kNobody, [owner] {
      // Knocks under this user's name, as a program of the other user may:
      // the claim is there, but not for it.
      return SingleCopy(kDataFileName, Ask::kComeToFront, owner).State() == Claim::kUnguarded ? 1
                                                                                              : 0;
    });
  });
  const int asked = AnswerUntil(claim, [&knocked] {
    return knocked.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  });
  ASSERT_EQ(knocked.get(), 1) << "the other user's knock was not refused";
  EXPECT_EQ(asked, 0) << "another user's knock was answered";
  // The other user's own start on the same file stands on its own.
  EXPECT_EQ(RunAs(kNobody, kNobody,
                  [] {
                    return SingleCopy(kDataFileName, Ask::kComeToFront).State() == Claim::kHeld ? 0
                                                                                                : 1;
                  }),
            0);
}

// Without a runtime folder of the user's the claims go to the state folder
// in the user's home; where that cannot be had, to /tmp/phonebook-UID. A
// folder another user made first in either place is not used, and another
// one of the user's is: the program never runs without a claim because of
// another user, and never answers to one.
TEST_F(SingleCopyTest, ClaimFolderPlantedByAnotherUserIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  // A user of its own, so that no other test meets its folders.
  constexpr uid_t kUser = 65532;
  constexpr uid_t kStranger = phonebook::testing::kSomeoneElse;
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  const fs::path home = dir_.path() / "home";
  fs::create_directories(home / ".local" / "state");
  for (const fs::path& folder : {home, home / ".local", home / ".local" / "state"}) {
    ASSERT_EQ(chown(folder.c_str(), kUser, kUser), 0);
  }
  // A runtime folder that is not the user's, and the stranger's folders
  // in the user's own state folder (made 0777 while it was open to all)
  // and in /tmp.
  fs::create_directory("runtime");
  ASSERT_EQ(chmod("runtime", 0777), 0);
  const ScopedEnv runtime("XDG_RUNTIME_DIR", (dir_.path() / "runtime").string());
  const ScopedEnv home_env("HOME", home.string());
  const ScopedEnv no_state("XDG_STATE_HOME", std::nullopt);
  const std::string in_tmp = "/tmp/phonebook-" + std::to_string(kUser);
  const fs::path in_state = home / ".local" / "state" / "phonebook";
  fs::remove_all(in_tmp);
  ASSERT_EQ(RunAs(kStranger, kStranger, [&] { return mkdir(in_tmp.c_str(), 0777) == 0 ? 0 : 1; }),
            0);

  const auto claimed_in = [&] {
    return RunAs(kUser, kUser, [] {
      const SingleCopy claim(kDataFileName, Ask::kComeToFront);
      const auto folder = SingleCopy::FolderFor(geteuid());
      if (claim.State() != Claim::kHeld || !folder) return 1;
      return folder->find("/.local/state/phonebook") != std::string::npos ? 10 : 20;
    });
  };
  EXPECT_EQ(claimed_in(), 10) << "not claimed in the home's state folder";
  struct stat st = {};
  ASSERT_EQ(lstat(in_state.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The state folder planted too: the user's own folder in /tmp serves.
  fs::remove_all(in_state);
  ASSERT_EQ(mkdir(in_state.c_str(), 0777), 0);
  ASSERT_EQ(chown(in_state.c_str(), kStranger, kStranger), 0);
  EXPECT_EQ(RunAs(kUser, kUser,
                  [] {
                    return SingleCopy(kDataFileName, Ask::kComeToFront).State() == Claim::kUnguarded
                               ? 0
                               : 1;
                  }),
            0)
      << "a claim was taken in a folder another user made";
  fs::remove_all(in_tmp);
  EXPECT_EQ(claimed_in(), 20);
  ASSERT_EQ(lstat(in_tmp.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kUser);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::remove_all(in_tmp);
}

// A home deep enough that a socket's address cannot hold the claim's path
// still gets its claim, and a later start meets it.
TEST_F(SingleCopyTest, DeepStateFolderStillHoldsTheClaim) {
  const fs::path deep = dir_.path() / std::string(60, 'd') / std::string(60, 'e');
  fs::create_directories(deep);
  const ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  const ScopedEnv state("XDG_STATE_HOME", deep.string());
  const SingleCopy first(kDataFileName, Ask::kComeToFront);
  ASSERT_EQ(first.State(), Claim::kHeld);
  ASSERT_EQ(SingleCopy::FolderFor(geteuid()), (deep / "phonebook").string());
  auto later = std::async(std::launch::async,
                          [] { return SingleCopy(kDataFileName, Ask::kComeToFront).State(); });
  const int asked = AnswerUntil(first, [&later] {
    return later.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  });
  EXPECT_EQ(later.get(), Claim::kOtherAnswers);
  EXPECT_EQ(asked, 1);
}

// Connections that say nothing (a stuck program of the user's, many at
// once) hold up neither the answer to a later start nor one another.
TEST_F(SingleCopyTest, SilentConnectionsDoNotHoldUpALaterStart) {
  const SingleCopy first(kDataFileName, Ask::kComeToFront);
  ASSERT_EQ(first.State(), Claim::kHeld);
  const std::string name = SingleCopy::NameFor(kDataFileName, geteuid());
  const auto folder = SingleCopy::FolderFor(geteuid());
  ASSERT_TRUE(folder);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string path = *folder + "/" + name + ".socket";
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.data(), path.size());
  auto later = std::async(std::launch::async, [&] {
    std::vector<phonebook::UniqueFd> silent;
    for (int i = 0; i < 40; ++i) {
      phonebook::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        break;
      }
      silent.push_back(std::move(fd));
    }
    const Claim found = SingleCopy(kDataFileName, Ask::kComeToFront).State();
    return std::make_pair(silent.size(), found);
  });
  const int front_requests = AnswerUntil(first, [&later] {
    return later.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  });
  const auto [silent, found] = later.get();
  EXPECT_EQ(silent, 40u) << "the claim's socket took fewer connections";
  EXPECT_EQ(found, Claim::kOtherAnswers) << "the later start was told the window does not answer";
  EXPECT_EQ(front_requests, 1);
}

// Whatever program holds the claim and does not answer, a start is told
// that one by its name and process, not a frozen copy of this program.
TEST_F(SingleCopyTest, SilentHolderIsNamedAsItIs) {
  const auto folder = SingleCopy::FolderFor(geteuid());
  ASSERT_TRUE(folder);
  const std::string name = *folder + "/" + SingleCopy::NameFor(kDataFileName, geteuid());
  ASSERT_LT(name.size() + 7, sizeof(sockaddr_un{}.sun_path));
  // One left by a holder killed in an earlier folder of the same inode.
  unlink((name + ".socket").c_str());
  TellingChild other([&name](const auto& tell) {
    const std::string script =
        "import fcntl, os, socket, sys, time\n"
        "lock = os.open(sys.argv[1] + '.lock', os.O_RDWR | os.O_CREAT, 0o600)\n"
        "fcntl.flock(lock, fcntl.LOCK_EX)\n"
        "s = socket.socket(socket.AF_UNIX)\n"
        "try: os.unlink(sys.argv[1] + '.socket')\n"
        "except OSError: pass\n"
        "s.bind(sys.argv[1] + '.socket'); s.listen(8)\n"
        "sys.stdout.write('y'); sys.stdout.flush()\n"
        "time.sleep(60)\n";
    tell('s');
    execlp("python3", "python3", "-c", script.c_str(), name.c_str(), nullptr);
    return 127;
  });
  ASSERT_EQ(other.Heard(), 's');
  // Its socket is made once it holds the lock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(name + ".socket") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(name + ".socket")) << "python3 never held the claim";
  const SingleCopy start(kDataFileName, Ask::kComeToFront, geteuid(), {}, kShortWait);
  EXPECT_EQ(start.State(), Claim::kOtherSilent);
  EXPECT_EQ(start.Holder().pid, other.Pid());
  EXPECT_EQ(start.Holder().program, "python3");
  kill(other.Pid(), SIGKILL);
  other.Wait();
}

// A sync asked from the command line reaches the copy that holds the claim,
// by any path to the file, and its reply comes back whole, however long;
// a copy that takes no syncs leaves the asker with nothing, at once.
TEST_F(SingleCopyTest, RelayedSyncReachesTheHolderAndItsReplyComesBack) {
  fs::create_directories("links");
  fs::create_symlink("../myZelmo.dat", "links/myZelmo.dat");
  const SingleCopy holder(kDataFileName, Ask::kComeToFront);
  ASSERT_EQ(holder.State(), Claim::kHeld);
  const std::string long_reply(1 << 20, 'r');  // more than a socket's buffer holds
  std::string asked;
  const auto relay = [&](phonebook::UniqueFd connection, std::string request) {
    asked = std::move(request);
    SingleCopy::Reply(std::move(connection), long_reply);
  };
  // A long request, as a deep Cyrillic path or a long password makes it.
  std::string request = "url ";
  while (request.size() < 100000) request += "Пароль-";
  auto reply = std::async(std::launch::async, [&request] {
    return SingleCopy::RelaySync("links/myZelmo.dat", request);
  });
  const int front_requests = AnswerUntil(
      holder,
      [&reply] {
        return reply.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
      },
      relay);
  EXPECT_EQ(front_requests, 0);
  EXPECT_EQ(asked, request);
  EXPECT_EQ(reply.get(), long_reply);

  auto unanswered =
      std::async(std::launch::async, [] { return SingleCopy::RelaySync(kDataFileName, "x"); });
  AnswerUntil(holder, [&unanswered] {
    return unanswered.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  });
  EXPECT_EQ(unanswered.get(), std::nullopt);
  EXPECT_EQ(SingleCopy::RelaySync("elsewhere/myZelmo.dat", "x"), std::nullopt) << "nobody holds it";
}

}  // namespace
}  // namespace app
