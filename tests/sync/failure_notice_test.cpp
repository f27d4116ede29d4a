/*
 * Replays runs of sync outcomes through FailureToTell and checks after which of them the user is
 * given a message, then checks the wording FailureText gives it. A FailureHistory is carried from
 * call to call, so the outcomes must be passed in the order they happened. The time is an argument
 * too, which lets a story span days without waiting. A refused login is told at once, an outage or
 * a busy data file only after 24 hours.
 */
#include "sync/failure_notice.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "sync/sync.h"

namespace carddav {
namespace {

// One sync's end: hours after the first, its status and first problem, and
// whether the user is to be told of it.
struct Step {
  // Counted from the story's start, not from the step before.
  int hours;
  int status;
  // Looked for in the message when one is told; not used when the status is 0.
  const char* problem;
  bool told;
};

struct Story {
  const char* name;
  std::vector<Step> steps;
};

// GoogleTest finds this by the argument's type and names a failing story with it, where it would
// otherwise dump the struct's bytes.
void PrintTo(const Story& story, std::ostream* out) { *out << story.name; }

const char kRefused[] = "http://dav/: пароль не принят (HTTP 401)";
// Goes with the same status as kRefused, so only the text tells the two failures apart.
const char kNoPassword[] = "Нет пароля";
const char kDown[] = "http://dav/: сервер не отвечает";
// Another text for the same kind of outage as kDown: going from one to the other must not start
// the 24 hours again.
const char kClosed[] = "http://dav/: соединение отклонено";

class FailureToTellTest : public testing::TestWithParam<Story> {};

TEST_P(FailureToTellTest, TellsEachFailureOnceAndAnOutageOnlyAfterLong) {
  const QDateTime start =
      QDateTime::fromString(QStringLiteral("2026-12-01T08:00:00Z"), Qt::ISODate);
  // One history for the whole story, and a fresh one for each, so no story depends on another.
  FailureHistory history;
  int n = 0;
  for (const Step& step : GetParam().steps) {
    const exchange::Outcome outcome{
        step.status,
        {},
        step.status == 0 ? QStringList() : QStringList{QString::fromUtf8(step.problem)}};
    // Successes are passed in as well, as they end a failure: after the one at hour 51 the same
    // refusal is told again at hour 52.
    const auto told = FailureToTell(history, outcome, start.addSecs(step.hours * 3600));
    // Does not stop the story when it fails, so the later steps are still checked; the step's
    // number and hour say which one went wrong.
    EXPECT_EQ(told.has_value(), step.told) << "step " << n << " at " << step.hours << " h";
    if (told) {
      EXPECT_TRUE(told->contains(QString::fromUtf8(step.problem))) << told->toStdString();
    }
    ++n;
  }
}

// In the third story the outage starts at hour 0, is still untold at 23 and is told at 24. The
// success at 31 ends it, so hour 40 is only 8 hours into the next one. In the fourth, the refusal
// at hour 0 does not count towards the outage: from 30 to 53 is 23 hours, and 54 makes 24. In the
// second, hour 2 repeats the text of hour 0 and is told again, because the failure told last was a
// different one.
INSTANTIATE_TEST_SUITE_P(
    Stories, FailureToTellTest,
    testing::Values(Story{"RefusedLoginOnceUntilASuccess",
                          {{0, 0, "", false},
                           {1, exchange::kLoginRefused, kRefused, true},
                           {2, exchange::kLoginRefused, kRefused, false},
                           {50, exchange::kLoginRefused, kRefused, false},
                           {51, 0, "", false},
                           {52, exchange::kLoginRefused, kRefused, true}}},
                    Story{"AChangedFailureIsToldAgain",
                          {{0, exchange::kLoginRefused, kRefused, true},
                           {1, exchange::kLoginRefused, kNoPassword, true},
                           {2, exchange::kLoginRefused, kRefused, true},
                           {3, exchange::kUnwritableOutput, "HTTP 507", true},
                           {4, exchange::kUnwritableOutput, "HTTP 507", false}}},
                    Story{"AnOutageOnlyOnceItLasted",
                          {{0, exchange::kServerUnreachable, kDown, false},
                           {23, exchange::kServerUnreachable, kClosed, false},
                           {24, exchange::kServerUnreachable, kDown, true},
                           {30, exchange::kServerUnreachable, kDown, false},
                           {31, 0, "", false},
                           {32, exchange::kServerUnreachable, kDown, false},
                           {40, exchange::kServerUnreachable, kDown, false}}},
                    Story{"AnOutageCountsFromItsStartNotFromAnEarlierFailure",
                          {{0, exchange::kLoginRefused, kRefused, true},
                           {30, exchange::kServerUnreachable, kDown, false},
                           {53, exchange::kServerUnreachable, kDown, false},
                           {54, exchange::kServerUnreachable, kDown, true}}},
                    Story{"ABusyDataFileIsNoNewsForADay",
                          {{0, exchange::kDataFileInUse, "занят", false},
                           {25, exchange::kDataFileInUse, "занят", true}}},
                    Story{"ARefusalAfterAToldOutageIsToldAtOnce",
                          {{0, exchange::kServerUnreachable, kDown, false},
                           {24, exchange::kServerUnreachable, kDown, true},
                           {25, exchange::kLoginRefused, kRefused, true},
                           {26, exchange::kServerUnreachable, kDown, false}}}),
    [](const testing::TestParamInfo<Story>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace carddav

namespace carddav {
namespace {

// What ended a sync is what the user is told, with the cards skipped along
// the way counted beside it; a second sync skipping other cards is the same
// failure, not told again.
TEST(FailureTextTest, TellsWhatEndedTheSyncNotWhatWasSkipped) {
  const QString refused = QStringLiteral(
      "http://dav/book/: сервер не разрешает записывать в эту адресную книгу (HTTP 403); "
      "получено записей: 0, отправлено: 0, остальное — при следующей синхронизации.");
  // The order matters: the first problem is the one that ended the sync, and those after it are
  // only counted.
  const exchange::Outcome outcome{exchange::kUnwritableOutput,
                                  {},
                                  {refused, QStringLiteral("пропущен «X»: нет номера"),
                                   QStringLiteral("пропущен «Y»: не российский номер")}};
  // Three problems less the first leave the 2 in the message.
  EXPECT_EQ(FailureText(outcome).toStdString(), refused.toStdString() + " Других замечаний: 2.");
  FailureHistory history;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const auto told = FailureToTell(history, outcome, now);
  ASSERT_TRUE(told.has_value());
  EXPECT_EQ(told->toStdString(), FailureText(outcome).toStdString());
  exchange::Outcome again = outcome;
  // Only a skipped card differs; the first problem, the status and the count stay the same, so a
  // minute later there is nothing new to tell.
  again.problems[1] = QStringLiteral("пропущен «Z»: нет номера");
  EXPECT_FALSE(FailureToTell(history, again, now.addSecs(60)).has_value());
  // With no problem beyond the first, the sentence with the count is left off.
  EXPECT_EQ(FailureText({exchange::kUnwritableOutput, {}, {refused}}), refused);
}

}  // namespace
}  // namespace carddav
