#include "phonebook/phone_book.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "support/entries.h"

namespace phonebook {
namespace {

using testing::EntryWithPhone;

// An entry whose every byte tells its number: a pattern, then the number.
TPhoneRecord Numbered(int i) {
  TPhoneRecord entry;
  // The whole record is filled before Store writes the number over part of it, so memcmp sees no
  // unset bytes. Entries 251 apart share a pattern, as 0 and 251 do, and differ only by their
  // number.
  std::memset(&entry, i % 251, sizeof entry);
  entry.Phone.Store(std::to_string(i));
  return entry;
}

TEST(PhoneBookTest, AppendKeepsEveryByteInOrder) {
  TPhoneBook book;
  // Enough entries to move the storage several times, from the heap to
  // blocks of their own.
  constexpr int kEntries = 40'000;
  for (int i = 0; i < kEntries; ++i) book.Append(Numbered(i));
  ASSERT_EQ(book.Count(), static_cast<std::size_t>(kEntries));
  for (int i = 0; i < kEntries; ++i) {
    const TPhoneRecord expected = Numbered(i);
    ASSERT_EQ(std::memcmp(&book.At(i), &expected, sizeof expected), 0) << "entry " << i;
  }
  EXPECT_THROW(book.At(kEntries), std::out_of_range);
}

// A hold keeps the entries it was given where they are, as they are, for
// another thread to read while the book grows on, moving its own entries
// again and again, and after the book is emptied.
TEST(PhoneBookTest, AHoldKeepsItsEntriesWhileTheBookGrowsAndMoves) {
  const auto is_numbered = [](const TPhoneRecord& entry, std::size_t i) {
    const TPhoneRecord wanted = Numbered(static_cast<int>(i));
    return std::memcmp(&entry, &wanted, sizeof entry) == 0;
  };
  TPhoneBook book;
  for (int i = 0; i < 100; ++i) book.Append(Numbered(i));
  const TPhoneBook::Held held = book.Hold();
  const TPhoneRecord* before = book.Records().data();
  std::atomic<bool> done{false};
  std::size_t wrong = 0;
  std::size_t passes = 0;
  std::thread reader([&] {
    for (bool last = false; !last; ++passes) {
      last = done;
      for (std::size_t i = 0; i < held.Records().size(); ++i) {
        wrong += !is_numbered(held.Records()[i], i);
      }
    }
  });
  for (int i = 100; i < 300'000; ++i) book.Append(Numbered(i));
  done = true;
  reader.join();
  EXPECT_NE(book.Records().data(), before) << "the book's own entries never moved";
  EXPECT_EQ(held.Records().data(), before);
  EXPECT_EQ(held.Records().size(), 100u);
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(passes, 1u);
  EXPECT_EQ(book.Count(), 300'000u);
  EXPECT_TRUE(is_numbered(book.At(250'000), 250'000));
  book.Clear();
  EXPECT_TRUE(is_numbered(held.Records()[99], 99));
}

TEST(PhoneBookTest, FindPhoneMatchesWholeValueOnly) {
  TPhoneBook book;
  for (const char* phone : {"8-(912)-345-67-", "8-(912)-345-6", "8-(912)-345-67-", ""}) {
    book.Append(EntryWithPhone(phone));
  }
  EXPECT_EQ(book.FindPhone("8-(912)-345-67-"), 0u);  // the first of two
  EXPECT_EQ(book.FindPhone("8-(912)-345-6"), 1u);
  // An empty text equals only the empty number; as a prefix it matches the first entry.
  EXPECT_EQ(book.FindPhone(""), 3u);
  EXPECT_EQ(book.FindPhone("8-(912)-345-"), std::nullopt);  // a prefix is no match
  EXPECT_EQ(book.FindPhone("8-(912)-345-67-8"), std::nullopt);
}

TEST(PhoneBookTest, FindPhoneStartingWithGivesTheFirstEntryWithThatBeginning) {
  TPhoneBook book;
  for (const char* phone : {"8-(912)-345-67-", "8-(495)-000-11-", "8-(912)-999-00-", "8-(9"}) {
    book.Append(EntryWithPhone(phone));
  }
  book.Append(EntryWithPhone("8-(812)-111-22-"));
  TPhoneRecord damaged = EntryWithPhone("8-(700)-000-00-");
  damaged.Phone.length = 200;  // read as the capacity
  book.Append(damaged);
  // The text 8-(9 gives 0 although entry 3 is exactly that: position decides, not how close the
  // match is.
  const struct {
    const char* prefix;
    std::optional<std::size_t> index;
  } cases[] = {
      {"", 0},
      {"8-(9", 0},
      {"8-(4", 1},
      {"8-(912)-9", 2},
      {"8-(8", 4},
      {"8-(700)-000-00-", 5},
      {"8-(912)-345-67-", 0},
      {"8-(912)-345-67-8", std::nullopt},  // longer than any stored number
      {"7", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(book.FindPhoneStartingWith(c.prefix), c.index) << c.prefix;
}

TEST(PhoneBookTest, SearchesSeeEntriesAppendedAfterAnEarlierSearch) {
  TPhoneBook book;
  // Numbers repeat after 3000 entries; searches run between the appends.
  for (int i = 0; i < 20000; ++i) {
    book.Append(EntryWithPhone(std::to_string(i % 3000)));
    if (i % 997 == 0) {
      // Number n first appears at position n, as i % 3000 equals i below 3000. At i = 3988 the
      // search is for 988 and must give 988, not 3988.
      ASSERT_EQ(book.FindPhone(std::to_string(i % 3000)), static_cast<std::size_t>(i % 3000));
    }
  }
  for (int k = 0; k < 3000; ++k) {
    ASSERT_EQ(book.FindPhone(std::to_string(k)), static_cast<std::size_t>(k)) << k;
  }
  EXPECT_EQ(book.FindPhone("3000"), std::nullopt);
  EXPECT_EQ(book.FindPhoneStartingWith("2999"), 2999u);
  book.Clear();
  EXPECT_EQ(book.FindPhone("1"), std::nullopt);
}

TEST(PhoneBookTest, FindPhoneComparesDamagedLengthAsCapacity) {
  TPhoneBook book;
  TPhoneRecord damaged = EntryWithPhone("8-(912)-345-67-");
  // The number still matches because it fills all 15 characters; with a shorter one, the bytes
  // behind it would count as part of the value.
  damaged.Phone.length = 99;
  book.Append(damaged);
  EXPECT_EQ(book.FindPhone("8-(912)-345-67-"), 0u);
}

}  // namespace
}  // namespace phonebook
