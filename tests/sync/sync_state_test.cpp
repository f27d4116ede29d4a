// The sync state's cards: read from the state file's lines, changed by a
// sync, and written back, the unchanged ones as they were read.
#include "sync/sync_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace carddav {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

const QString kUrl = QStringLiteral("https://dav.example/book/");

// A state file of `lines` (cards) for kUrl, with no dropped numbers.
QByteArray StateText(const std::string& lines) {
  return "phonebook sync state 2\nhttps%3A%2F%2Fdav.example%2Fbook%2F\ntoken\n\n" +
         QByteArray::fromStdString(lines);
}

std::vector<std::pair<std::string, std::string>> Cards(const KnownCards& cards) {
  std::vector<std::pair<std::string, std::string>> all;
  cards.ForEach([&all](const QString& href, const KnownCard& card) {
    QStringList parts = {card.etag};
    parts += card.numbers;
    if (card.after_token) parts.push_back(QStringLiteral("+"));
    all.emplace_back(href.toStdString(), parts.join(u' ').toStdString());
  });
  return all;
}

TEST(KnownCardsTest, ReadInOrderWithTheLastLineOfAnHrefStanding) {
  const SyncState state = ReadSyncState(StateText("%2Fc.vcf\tE3\t8-%28912%29-000-00-\n"
                                                  "%2Fa.vcf\tE1\n"
                                                  "+\t%2Fb.vcf\tE2\t1\t2\n"
                                                  "%2Fa.vcf\tE1b\t3\n"
                                                  "broken line\n"),
                                        kUrl);
  EXPECT_EQ(state.cards.Size(), 3u);
  EXPECT_THAT(Cards(state.cards), ElementsAre(Pair("/a.vcf", "E1b 3"), Pair("/b.vcf", "E2 1 2 +"),
                                              Pair("/c.vcf", "E3 8-(912)-000-00-")));
  std::vector<std::string> numbers;
  state.cards.ForEachNumber([&numbers](std::string_view n) { numbers.emplace_back(n); });
  EXPECT_THAT(numbers, ElementsAre("3", "1", "2", "8-(912)-000-00-"));
}

TEST(KnownCardsTest, ChangesStandForWhatWasReadAndAllIsWrittenInOrder) {
  SyncState state =
      ReadSyncState(StateText("%2Fa.vcf\tE1\t1\n%2Fb.vcf\tE2\t2\n%2Fd.vcf\tE4\t4\n"), kUrl);
  state.cards.Set(QStringLiteral("/b.vcf"), {QStringLiteral("E2new"), {QStringLiteral("22")}});
  state.cards.Set(QStringLiteral("/c.vcf"), {QStringLiteral("E3"), {QStringLiteral("3")}, true});
  state.cards.Erase(QStringLiteral("/d.vcf"));
  state.cards.Erase(QStringLiteral("/none.vcf"));
  EXPECT_EQ(state.cards.Size(), 3u);
  ASSERT_TRUE(state.cards.Find(QStringLiteral("/b.vcf")));
  EXPECT_EQ(state.cards.Find(QStringLiteral("/b.vcf"))->etag, QStringLiteral("E2new"));
  EXPECT_FALSE(state.cards.Find(QStringLiteral("/d.vcf")));
  EXPECT_EQ(state.cards.Find(QStringLiteral("/a.vcf"))->numbers, QStringList{QStringLiteral("1")});
  const QByteArray written = WriteSyncState(state);
  EXPECT_TRUE(written.endsWith("%2Fa.vcf\tE1\t1\n%2Fb.vcf\tE2new\t22\n+\t%2Fc.vcf\tE3\t3\n"))
      << written.toStdString();
  EXPECT_EQ(ReadSyncState(written, kUrl), state);
  // Erased and set again: there once more.
  state.cards.Set(QStringLiteral("/d.vcf"), {QStringLiteral("E4b"), {}});
  EXPECT_EQ(state.cards.Size(), 4u);
}

TEST(KnownCardsTest, CardsPutAfterTheTokenAreTakenOnce) {
  SyncState state =
      ReadSyncState(StateText("+\t%2Fa.vcf\tE1\n%2Fb.vcf\tE2\n+\t%2Fc.vcf\tE3\n"), kUrl);
  state.cards.Set(QStringLiteral("/c.vcf"), {QStringLiteral("E3"), {}, false});
  state.cards.Set(QStringLiteral("/d.vcf"), {QStringLiteral("E4"), {}, true});
  std::vector<std::string> taken;
  const auto take = [&taken](const QString& href) { taken.push_back(href.toStdString()); };
  state.cards.TakeAfterToken(false, take);
  EXPECT_THAT(taken, ElementsAre("/a.vcf", "/d.vcf"));
  taken.clear();
  state.cards.TakeAfterToken(false, take);
  EXPECT_THAT(taken, ElementsAre());
  state.cards.TakeAfterToken(true, take);
  EXPECT_THAT(taken, ElementsAre("/a.vcf", "/b.vcf", "/c.vcf", "/d.vcf"));
}

}  // namespace
}  // namespace carddav
