// The window brought to the front when a second start asks for it, and
// left alone when the command line only asks whether it runs.
#include "ui/front_requests.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <future>
#include <memory>

#include "app/claim_server.h"
#include "app/single_copy.h"
#include "phonebook/data_file.h"
#include "support/temp_dir.h"

namespace ui {
namespace {

// Serves `claim` as the program does: each request is read beside the event
// loop and answered on it, where the window is raised.
struct Serving {
  Serving(app::SingleCopy& claim, FrontRequests& requests)
      : server(claim.Sockets(), geteuid(), [&requests](app::Knock knock) {
          auto taken = std::make_shared<app::Knock>(std::move(knock));
          QMetaObject::invokeMethod(
              &requests,
              [&requests, taken] {
                const std::string token = taken->text;
                app::SingleCopy::Reply(std::move(taken->connection), {});
                requests.Requested(token);
              },
              Qt::QueuedConnection);
        }) {}
  app::ClaimServer server;
};

// What a later start asking `ask` found, while the event loop answers.
app::Claim StartWhileTheLoopRuns(app::Ask ask) {
  auto later = std::async(std::launch::async,
                          [ask] { return app::SingleCopy(phonebook::kDataFileName, ask).State(); });
  while (later.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    QTest::qWait(5);
  }
  return later.get();
}

TEST(FrontRequestsTest, ASecondStartRaisesTheWindowAndTheCommandLineDoesNot) {
  const phonebook::testing::TempWorkingDir dir;
  app::SingleCopy claim(phonebook::kDataFileName, app::Ask::kComeToFront);
  ASSERT_EQ(claim.State(), app::Claim::kHeld);
  QWidget window;
  FrontRequests requests;
  Serving serving(claim, requests);
  requests.SetWindow(&window);
  QSignalSpy raised(&requests, &FrontRequests::FrontRequested);

  EXPECT_EQ(StartWhileTheLoopRuns(app::Ask::kWhetherThere), app::Claim::kOtherAnswers);
  EXPECT_EQ(raised.count(), 0);
  EXPECT_FALSE(window.isVisible()) << "a question from the command line showed the window";

  EXPECT_EQ(StartWhileTheLoopRuns(app::Ask::kComeToFront), app::Claim::kOtherAnswers);
  EXPECT_EQ(raised.count(), 1);
  EXPECT_TRUE(window.isVisible());
}

// Once an add made the file, the socket of the claim on the file itself is
// watched as well: a start through a hard link is answered.
TEST(FrontRequestsTest, TheFilesOwnClaimIsWatchedOnceItIsMade) {
  const phonebook::testing::TempWorkingDir dir;
  app::SingleCopy claim(phonebook::kDataFileName, app::Ask::kComeToFront);
  FrontRequests requests;
  Serving serving(claim, requests);
  phonebook::testing::WriteFile(phonebook::kDataFileName, "");
  const auto socket = claim.ClaimFile();
  ASSERT_TRUE(socket);
  serving.server.Watch(*socket);
  QSignalSpy raised(&requests, &FrontRequests::FrontRequested);
  std::filesystem::create_directory("b");
  std::filesystem::create_hard_link(phonebook::kDataFileName, "b/myZelmo.dat");
  auto later = std::async(std::launch::async, [] {
    return app::SingleCopy("b/myZelmo.dat", app::Ask::kComeToFront).State();
  });
  while (later.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    QTest::qWait(5);
  }
  EXPECT_EQ(later.get(), app::Claim::kOtherAnswers);
  EXPECT_EQ(raised.count(), 1);
}

}  // namespace
}  // namespace ui
