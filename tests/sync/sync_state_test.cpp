// The sync state's cards: read from the state file's lines, changed by a
// sync, and written back, the unchanged ones as they were read.
#include "sync/sync_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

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

// A state of many cards, found by their hrefs wherever they lie in the
// file: the first, the last, one at a block's edge, and none between them.
TEST(KnownCardsTest, FindsEachOfManyCardsAndNoneBetween) {
  constexpr int kCards = 3000;  // some 100 kilobytes of lines
  const auto href = [](int i) { return QStringLiteral("/book/%1.vcf").arg(i, 5, 10, QChar(u'0')); };
  SyncState made{kUrl, QStringLiteral("token"), {}, {}};
  for (int i = 0; i < kCards; ++i) {
    made.cards.Set(href(i), {QStringLiteral("\"%1\"").arg(i), {QString::number(i)}, i % 7 == 0});
  }
  const QByteArray text = WriteSyncState(made);
  SyncState read = ReadSyncState(text, kUrl);
  ASSERT_EQ(read.cards.Size(), std::size_t{kCards});
  // In an order no sync makes, so that each look-up is in another place.
  for (int step = 0; step < kCards; ++step) {
    const int i = (step * 1237) % kCards;
    const std::optional<KnownCard> card = read.cards.Find(href(i));
    ASSERT_TRUE(card) << i;
    EXPECT_EQ(*card,
              (KnownCard{QStringLiteral("\"%1\"").arg(i), {QString::number(i)}, i % 7 == 0}));
    ASSERT_FALSE(read.cards.Find(href(i) + QStringLiteral("a"))) << i;
  }
  for (const char* none : {"", "/", "/book/", "/book/99999.vcf", "~"}) {
    EXPECT_FALSE(read.cards.Find(QString::fromLatin1(none))) << none;
  }
  EXPECT_EQ(WriteSyncState(read), text);
  // A read card set again is not another.
  read.cards.Set(href(kCards - 1), {QStringLiteral("new"), {}});
  read.cards.Erase(href(0));
  EXPECT_EQ(read.cards.Size(), std::size_t{kCards - 1});
}

// The state file is read again for each pass over its cards, through the
// file that was opened: one written over by another sync in the meantime
// leaves what was loaded as it was, and one cut short since is not taken
// for all the cards there are.
class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(dir_.path().string() + "/state"));
    for (int i = 0; i < 2000; ++i) {
      state_.cards.Set(QStringLiteral("/book/%1.vcf").arg(i), {QStringLiteral("E"), {}});
    }
    ASSERT_FALSE(SaveSyncState(state_).has_value());
  }
  void TearDown() override { qunsetenv("XDG_STATE_HOME"); }
  static QString StateFile() {
    const QStringList files = QDir(qEnvironmentVariable("XDG_STATE_HOME") + "/phonebook")
                                  .entryList({QStringLiteral("*.state")}, QDir::Files);
    return files.size() == 1 ? QDir(qEnvironmentVariable("XDG_STATE_HOME") + "/phonebook")
                                   .absoluteFilePath(files.front())
                             : QString();
  }

  phonebook::testing::TempWorkingDir dir_;
  SyncState state_{kUrl, QStringLiteral("token"), {}, {}};
};

TEST_F(StateFileTest, ALoadedStateOutlivesTheFileWrittenOverIt) {
  const SyncState loaded = LoadSyncState(kUrl);
  ASSERT_EQ(loaded, state_);
  SyncState other{kUrl, QStringLiteral("other"), {}, {}};
  other.cards.Set(QStringLiteral("/else.vcf"), {QStringLiteral("X"), {}});
  ASSERT_FALSE(SaveSyncState(other).has_value());
  EXPECT_EQ(loaded, state_);
  EXPECT_TRUE(loaded.cards.Find(QStringLiteral("/book/1999.vcf")));
  EXPECT_EQ(LoadSyncState(kUrl), other);
}

TEST_F(StateFileTest, AFileCutShortUnderALoadedStateIsNotWrittenBackAsAll) {
  const SyncState loaded = LoadSyncState(kUrl);
  ASSERT_EQ(loaded.cards.Size(), 2000u);
  const QString path = StateFile();
  ASSERT_FALSE(path.isEmpty());
  const QByteArray before = [&] {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }();
  ASSERT_EQ(truncate(QFile::encodeName(path).constData(), before.size() / 2), 0);
  EXPECT_TRUE(SaveSyncState(loaded).has_value());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.size(), before.size() / 2);  // left as it was found
}

}  // namespace
}  // namespace carddav
