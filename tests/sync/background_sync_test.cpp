// The window's background sync against a real Radicale, started here on a
// free loopback port: the entries to send are picked in slices and sent a
// bounded number at a time, and every one reaches the server once, also
// those added while a sync runs.
#include "sync/background_sync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "exchange/exit_status.h"
#include "support/entries.h"
#include "support/radicale.h"
#include "support/temp_dir.h"
#include "sync/carddav.h"
#include "sync/set_up.h"
#include "sync/sync.h"

namespace carddav {
namespace {

// A sync's steps hand over: each stage is taken by the step that moves on
// and is never copied, so a step cannot be taken on a stage it left, or
// before the stage that precedes it.
template <class Stage>
concept ReceivesOnAKeptStage = requires(Stage& stage) {
  stage.Receive();
};
template <class Stage>
concept AdmitsOnAKeptStage = requires(Stage& stage, phonebook::DataFile& file,
                                      const phonebook::TPhoneBook& book) {
  stage.Admit(file, book);
};
template <class Stage>
concept SendsOnAKeptStage = requires(Stage& stage) {
  stage.Send();
};
static_assert(!ReceivesOnAKeptStage<CheckingSync>);
static_assert(!AdmitsOnAKeptStage<AdmittingSync>);
static_assert(!SendsOnAKeptStage<PickingSync>);
static_assert(!std::is_copy_constructible_v<CheckingSync> &&
              !std::is_copy_constructible_v<AdmittingSync> &&
              !std::is_copy_constructible_v<PickingSync>);
static_assert(!std::is_constructible_v<PickingSync, AdmittingSync>);

using phonebook::testing::TempWorkingDir;

class BackgroundSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!phonebook::testing::Radicale::Installed()) {
      GTEST_SKIP() << "needs Radicale (Debian package radicale)";
    }
    const QString here = QString::fromStdString(dir_.path().string());
    // The remembered server and the sync's state go to this folder.
    qputenv("HOME", here.toUtf8());
    qputenv("XDG_CONFIG_HOME", (here + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_STATE_HOME", (here + QStringLiteral("/.state")).toUtf8());
    ASSERT_TRUE(server_.Start(here)) << "no Radicale with an address book";
    port_ = server_.Port();
    book_url_ = server_.BookUrl();
  }

  static bool MakeBook(const QString& url) { return phonebook::testing::Radicale::MakeBook(url); }

  // Entries numbered from `first`, each with a number of its own.
  static std::vector<phonebook::TPhoneRecord> Entries(int first, int count) {
    std::vector<phonebook::TPhoneRecord> entries;
    for (int i = first; i < first + count; ++i) {
      char phone[32];
      std::snprintf(phone, sizeof phone, "8-(916)-%03d-%02d-", i / 100, i % 100);
      phonebook::TPhoneRecord entry = phonebook::testing::EntryWithPhone(phone);
      entry.FirstName.Store("Name" + std::to_string(i));
      entries.push_back(entry);
    }
    return entries;
  }

  // The TEL lines of every card on the server.
  std::vector<std::string> NumbersOnServer() const {
    std::vector<std::string> numbers;
    QDirIterator cards(QString::fromStdString((dir_.path() / "storage").string()),
                       {QStringLiteral("*.vcf")}, QDir::Files, QDirIterator::Subdirectories);
    while (cards.hasNext()) {
      const std::string card = phonebook::testing::ReadFile(cards.next().toStdString());
      const auto tel = card.find("\nTEL");
      if (tel != std::string::npos)
        numbers.push_back(card.substr(tel + 1, card.find('\r', tel) - tel - 1));
    }
    return numbers;
  }

  // One background sync of `book` with the address book: its summary.
  std::string SyncOnce(phonebook::DataFile& file, phonebook::TPhoneBook& book) const {
    BackgroundSync sync(file, book, [] { return true; }, {.slice = 4, .most = 100});
    std::optional<exchange::Outcome> ended;
    sync.SyncAsked(Target(), Alice(),
                   [&ended](const exchange::Outcome& outcome) { ended = outcome; });
    for (QDeadlineTimer deadline(60000); !ended && !deadline.hasExpired();) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    EXPECT_TRUE(ended) << "no end within a minute";
    return ended.value_or(exchange::Outcome{-1, {}, {}}).summary.toStdString();
  }
  // Entries(0, 30) in the working folder's data file, synced, and synced
  // again with nothing new (the cards put are named by that listing once).
  void SyncThirtyEntries() const {
    phonebook::TPhoneBook book;
    phonebook::DataFile file(book);
    file.AddEntries(Entries(0, 30));
    book.SortInBackground();
    EXPECT_THAT(SyncOnce(file, book), testing::HasSubstr("Отправлено записей: 30."));
    EXPECT_THAT(SyncOnce(file, book),
                testing::HasSubstr("Получено записей: 0. Отправлено записей: 0."));
  }

  SyncTarget Target() const { return {QUrl(book_url_), QStringLiteral("alice"), {}, {}}; }
  static Credentials Alice() { return {QStringLiteral("alice"), QStringLiteral("secret")}; }

  TempWorkingDir dir_;
  phonebook::testing::Radicale server_;
  int port_ = 0;
  QString book_url_;
};

TEST_F(BackgroundSyncTest, EveryEntryReachesTheServerOnceInBoundedBatches) {
  phonebook::TPhoneBook book;
  phonebook::DataFile file(book);
  file.AddEntries(Entries(0, 30));
  book.SortInBackground();
  BackgroundSync sync(file, book, [] { return true; }, {.slice = 4, .most = 7});
  int finished = 0;
  std::vector<int> statuses;
  QObject::connect(&sync, &BackgroundSync::Finished, [&](const exchange::Outcome& outcome, bool) {
    ++finished;
    statuses.push_back(outcome.status);
    // Entries added while the syncs go on are sent by one that follows.
    if (finished == 2) file.AddEntries(Entries(30, 5));
    if (finished == 2) sync.SyncRemembered();
  });
  bool answered = false;
  sync.SyncAsked({QUrl(book_url_), QStringLiteral("alice"), {}, {}},
                 Credentials{QStringLiteral("alice"), QStringLiteral("secret")},
                 [&answered](const exchange::Outcome& outcome) {
                   answered = true;
                   EXPECT_EQ(outcome.status, 0) << outcome.problems.join(u'\n').toStdString();
                   EXPECT_TRUE(outcome.summary.contains(QStringLiteral("Отправлено записей: 7.")))
                       << outcome.summary.toStdString();
                 });
  for (QDeadlineTimer deadline(60000); (sync.Busy() || finished < 3) && !deadline.hasExpired();) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  EXPECT_TRUE(answered);
  EXPECT_FALSE(sync.Busy());
  for (const int status : statuses) EXPECT_EQ(status, 0);
  // 35 entries at most 7 a sync: at least 5 syncs, each after the other.
  EXPECT_GE(finished, 5);
  const std::vector<std::string> numbers = NumbersOnServer();
  EXPECT_EQ(numbers.size(), 35u);
  EXPECT_EQ(std::set<std::string>(numbers.begin(), numbers.end()).size(), numbers.size())
      << "a number sent twice";
}

// A data file restored from before a sync lacks numbers the server is
// known to hold: the window's sync, checking the book a slice at a time,
// takes every card again, and sends nothing twice.
TEST_F(BackgroundSyncTest, ABookLackingAKnownNumberTakesEveryCardAgain) {
  SyncThirtyEntries();
  ASSERT_EQ(::truncate(phonebook::kDataFileName, 10 * phonebook::kRecordSize), 0);
  phonebook::TPhoneBook book;
  phonebook::DataFile file(book);
  file.LoadPhoneBook();
  book.SortInBackground();
  const std::string restored = SyncOnce(file, book);
  EXPECT_THAT(restored, testing::HasSubstr("Получено записей: 20."));
  EXPECT_THAT(restored, testing::HasSubstr("Отправлено записей: 0."));
  EXPECT_EQ(book.Count(), 30u);
  EXPECT_EQ(NumbersOnServer().size(), 30u);
}

// A book whose owner never had its look-ups sorted still syncs: the sync
// starts the sorting it waits for (it used to wait for it for ever).
TEST_F(BackgroundSyncTest, ABookItsOwnerNeverSortedStillSyncs) {
  phonebook::TPhoneBook book;
  phonebook::DataFile file(book);
  file.AddEntries(Entries(0, 5000));
  ASSERT_GT(book.Count() - book.SortedCount(), phonebook::PhoneSorting{}.least_batch);
  EXPECT_THAT(SyncOnce(file, book), testing::HasSubstr("Получено записей: 0."));
}

// With no card come or gone, the entries found among the known cards'
// numbers are not looked at again for sending: those after the first one
// the server lacks are, and it is sent.
TEST_F(BackgroundSyncTest, AnEntryTheServerLacksAmongKnownOnesIsSent) {
  SyncThirtyEntries();
  // The same data file, made anew with an entry the server lacks among
  // the known ones.
  ASSERT_TRUE(QFile::remove(QLatin1String(phonebook::kDataFileName)));
  phonebook::TPhoneBook book;
  phonebook::DataFile file(book);
  file.AddEntries(Entries(0, 10));
  file.AddEntries(Entries(100, 1));
  file.AddEntries(Entries(10, 20));
  book.SortInBackground();
  EXPECT_THAT(SyncOnce(file, book),
              testing::HasSubstr("Получено записей: 0. Отправлено записей: 1."));
  EXPECT_EQ(NumbersOnServer().size(), 31u);
}

// Cards taken into a book too large for its look-ups to be ready, and
// never sorted: the sync looks their numbers up in one pass over the book
// and takes them as the sorted look-ups would. A card the book holds under
// the same names is its own, one under other names is told, a new one
// comes in.
TEST_F(BackgroundSyncTest, CardsTakenIntoALargeBookNotSortedAreCheckedAsBySortedLookUps) {
  phonebook::TPhoneBook book;
  phonebook::DataFile file(book);
  file.AddEntries(Entries(0, 5000));
  ASSERT_FALSE(book.LookUpsReady());
  AddressBook server(QUrl(book_url_), Alice());
  const struct {
    const char* name;
    const char* card;
  } cards[] = {
      {"same.vcf",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:same\r\nN:;Name4321;;;\r\nFN:Name4321\r\n"
       "TEL:+7 916 043-21-55\r\nEND:VCARD\r\n"},
      {"other.vcf",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:other\r\nN:Petrova;Olga;;;\r\nFN:Olga Petrova\r\n"
       "TEL:+7 916 012-34-55\r\nEND:VCARD\r\n"},
      {"new.vcf",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:new\r\nN:Sidorov;Petr;;;\r\nFN:Petr Sidorov\r\n"
       "TEL:+7 917 111-22-33\r\nEND:VCARD\r\n"},
  };
  for (const auto& card : cards) {
    const auto put = server.PutNew(QString::fromLatin1(card.name), QByteArray(card.card));
    const auto* error = std::get_if<Error>(&put);
    ASSERT_EQ(error, nullptr) << card.name << ": " << error->text.toStdString();
  }

  CheckingSync checking = CheckingSync::Start(Target(), Alice());
  checking.Check(book, 0, book.Count());
  auto received = std::move(checking).Receive();
  ASSERT_TRUE(std::holds_alternative<AdmittingSync>(received));
  auto admitted = std::move(std::get<AdmittingSync>(received)).Admit(file, book);
  ASSERT_TRUE(std::holds_alternative<PickingSync>(admitted));
  EXPECT_FALSE(book.LookUpsReady()) << "the sync sorted the book";
  // Nothing picked: the 5 000 entries are not what this test sends.
  PickingSync& picking = std::get<PickingSync>(admitted);
  picking.Pick(book, 0, 0);
  const exchange::Outcome outcome = std::move(picking).Send().outcome;
  EXPECT_THAT(outcome.summary.toStdString(),
              testing::HasSubstr("Получено записей: 1. Отправлено записей: 0."));
  const std::string told = outcome.problems.join(u'\n').toStdString();
  EXPECT_THAT(told, testing::HasSubstr("Olga Petrova"));
  EXPECT_THAT(told, testing::HasSubstr("номер уже есть"));
  EXPECT_THAT(told, testing::Not(testing::HasSubstr("Name4321")));
  EXPECT_EQ(book.Count(), 5001u);
  const auto petr = book.FindPhone("8-(917)-111-22-");
  ASSERT_TRUE(petr.has_value());
  EXPECT_EQ(book.At(*petr).Surname.Value(), "Sidorov");
}

// The state file is read again at each pass over the known cards: cut
// short by another program between the first pass and the network's, it
// no longer tells all the server holds, and the sync sends nothing rather
// than numbers the server has.
TEST_F(BackgroundSyncTest, AStateFileCutShortDuringTheSyncSendsNothing) {
  phonebook::TPhoneBook book;
  phonebook::DataFile file(book);
  file.AddEntries(Entries(0, 30));
  book.SortInBackground();
  EXPECT_THAT(SyncOnce(file, book), testing::HasSubstr("Отправлено записей: 30."));
  file.AddEntries(Entries(30, 1));

  CheckingSync checking = CheckingSync::Start(Target(), Alice());
  checking.Check(book, 0, book.Count());
  const QString state_dir = qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/phonebook");
  const QStringList states = QDir(state_dir).entryList({QStringLiteral("*.state")}, QDir::Files);
  ASSERT_EQ(states.size(), 1);
  const QByteArray state = QFile::encodeName(state_dir + u'/' + states.front());
  ASSERT_EQ(::truncate(state.constData(), QFileInfo(QString::fromLocal8Bit(state)).size() / 2), 0);
  auto received = std::move(checking).Receive();
  const auto* ended = std::get_if<exchange::Outcome>(&received);
  ASSERT_NE(ended, nullptr) << "went on to add and send";
  EXPECT_EQ(ended->status, exchange::kUnreadableInput);
  EXPECT_THAT(ended->problems.join(u'\n').toStdString(), testing::HasSubstr("ничего не передано"));
  EXPECT_EQ(NumbersOnServer().size(), 30u);
}

}  // namespace
}  // namespace carddav

namespace carddav {
namespace {

// The set-up's check finds the user's address book from the server's own
// address, and tells a refused login and several books as a sync would.
TEST_F(BackgroundSyncTest, TheSetUpCheckFindsTheBookOrSaysWhyNot) {
  const QString server = QStringLiteral("http://127.0.0.1:%1/").arg(port_);
  const struct {
    const char* name;
    QString url;
    QString password;
    int status;
  } cases[] = {
      {"the server's address", server, QStringLiteral("secret"), 0},
      {"the book's own", book_url_, QStringLiteral("secret"), 0},
      {"a wrong password", server, QStringLiteral("wrong"), exchange::kLoginRefused},
      {"no password anywhere", server, QString(), exchange::kLoginRefused},
      {"no address", QString(), QStringLiteral("secret"), exchange::kUsageError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckedServer checked =
        CheckServer({QUrl(c.url), QStringLiteral("alice"), {}, {}}, c.password);
    EXPECT_EQ(checked.outcome.status, c.status)
        << checked.outcome.problems.join(u'|').toStdString();
    if (c.status == 0) {
      EXPECT_EQ(checked.target.url, QUrl(book_url_));
      EXPECT_EQ(checked.outcome.summary.toStdString(),
                "Найдена адресная книга: " + book_url_.toStdString());
    } else {
      ASSERT_FALSE(checked.outcome.problems.isEmpty());
      EXPECT_FALSE(checked.outcome.problems.front().isEmpty());
    }
  }
  ASSERT_TRUE(MakeBook(QStringLiteral("http://127.0.0.1:%1/alice/work/").arg(port_)));
  const CheckedServer two =
      CheckServer({QUrl(server), QStringLiteral("alice"), {}, {}}, QStringLiteral("secret"));
  EXPECT_EQ(two.outcome.status, exchange::kUsageError);
  EXPECT_EQ(two.books.size(), 2u);
}

// Turned off, the sync forgets the book's address and nothing else: the
// window's sync then does nothing.
TEST_F(BackgroundSyncTest, TurningTheSyncOffForgetsTheAddressOnly) {
  ASSERT_EQ(RememberTarget(Target(), QStringLiteral("alice")), std::nullopt);
  ASSERT_TRUE(RememberedTarget().has_value());
  EXPECT_EQ(RememberedTarget()->url, QUrl(book_url_));
  EXPECT_EQ(ForgetTarget(), std::nullopt);
  EXPECT_FALSE(RememberedTarget().has_value());
  EXPECT_FALSE(HasRememberedTarget());
}

}  // namespace
}  // namespace carddav
