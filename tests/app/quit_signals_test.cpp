/*
 * Runs QuitOnSignals against the real signal table of the test process. The fixture installs known
 * handlers and keeps a snapshot in before_; each test then compares fresh snapshots with it, or
 * with one taken under a watch. Handlers are process-wide, so TearDown resets them to the default.
 */
#include "app/quit_signals.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QWidget>
#include <csignal>
#include <stdexcept>
#include <vector>

namespace app {
namespace {

void Elsewhere(int) {}

// The handler in place for each quit signal.
std::vector<void (*)(int)> Handlers() {
  std::vector<void (*)(int)> handlers;
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction now = {};
    sigaction(signal_number, nullptr, &now);
    handlers.push_back(now.sa_handler);
  }
  return handlers;
}

class QuitSignalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What another part of a program might have put there before.
    std::signal(SIGTERM, Elsewhere);
    // Differs from its neighbours, so a watch that put one handler back for all three would fail
    // the comparison.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, Elsewhere);
    before_ = Handlers();
  }
  void TearDown() override {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal_number, SIG_DFL);
  }

  std::vector<void (*)(int)> before_;
};

TEST_F(QuitSignalsTest, TheHandlersFoundAreBackWhenTheWatchEnds) {
  {
    QuitOnSignals watch;
    // The vectors compare as a whole: one changed handler is enough here, while equality below
    // needs all three.
    EXPECT_NE(Handlers(), before_);
  }
  EXPECT_EQ(Handlers(), before_);
}

TEST_F(QuitSignalsTest, ASecondWatchIsRefusedAndTheFirstKeepsWorking) {
  QuitOnSignals first;
  const auto watching = Handlers();
  EXPECT_THROW(QuitOnSignals second, std::logic_error);
  EXPECT_EQ(Handlers(), watching);

  QWidget window;
  window.show();
  first.Watch(&window);
  // The handler has run once this returns; the window is looked at only after events are
  // processed.
  std::raise(SIGTERM);
  QCoreApplication::processEvents();
  EXPECT_TRUE(first.Requested());
  EXPECT_FALSE(window.isVisible());
}

TEST_F(QuitSignalsTest, WithoutADescriptorLeftTheWatchFailsAndChangesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' checks open descriptors of their own and fail without them";
#endif
  rlimit limit = {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  rlimit none = limit;
  // Only the soft limit drops; the hard one stays, so the old value can be set again without
  // privileges.
  none.rlim_cur = 0;  // no new file descriptor at all
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  bool threw = false;
  try {
    QuitOnSignals watch;
  } catch (const std::runtime_error&) {
    threw = true;
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_TRUE(threw);
  EXPECT_EQ(Handlers(), before_);
  QuitOnSignals after;  // and a later watch is not refused
}

}  // namespace
}  // namespace app
