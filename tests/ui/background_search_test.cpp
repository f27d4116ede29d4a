// The search dialog's search reads the book on a thread of its own while
// the book goes on growing, as the window's sync and adds grow it.
#include "ui/background_search.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <string>
#include <vector>

#include "exchange/text_codec.h"
#include "support/entries.h"

namespace ui {
namespace {

phonebook::TPhoneRecord Entry(int i) {
  phonebook::TPhoneRecord entry = phonebook::testing::EntryWithPhone(std::to_string(i));
  entry.Address.Store(i % 3 == 0 ? "Lenina " + std::to_string(i) : "Nevsky");
  return entry;
}

// Appends enough to move the book's own entries many times while the
// search reads those it was given: it finds them all, and only them.
TEST(BackgroundSearchTest, FindsWhatItWasGivenWhileTheBookGrowsAndMoves) {
  phonebook::TPhoneBook book;
  constexpr int kGiven = 200'000;
  for (int i = 0; i < kGiven; ++i) book.Append(Entry(i));
  BackgroundSearch search(book, book.Count(), exchange::Windows1251Folding());
  std::size_t found = 0;
  bool done = false;
  QObject::connect(&search, &BackgroundSearch::Found,
                   [&](quint64, const std::vector<std::uint32_t>& more, bool last) {
                     found += more.size();
                     done = last;
                   });
  search.Start({"Lenina", {}}, std::nullopt);
  const phonebook::TPhoneRecord* before = book.Records().data();
  for (int i = kGiven; i < 4 * kGiven; ++i) book.Append(Entry(i));
  EXPECT_NE(book.Records().data(), before) << "the book's entries never moved";
  for (QDeadlineTimer deadline(60000); !done && !deadline.hasExpired();) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(found, static_cast<std::size_t>((kGiven + 2) / 3));
}

}  // namespace
}  // namespace ui
