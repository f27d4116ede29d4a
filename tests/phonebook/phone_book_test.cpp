#include "phonebook/phone_book.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace phonebook {
namespace {

bool AllZero(const TPhoneRecord& record) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (std::size_t i = 0; i < sizeof record; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST(PhoneBookTest, AppendHandsOutZeroFilledEntriesInOrder) {
  TPhoneBook book;
  // Enough entries to make the storage move several times.
  for (int i = 0; i < 2000; ++i) {
    TPhoneRecord& record = book.Append();
    ASSERT_TRUE(AllZero(record)) << "entry " << i;
    std::memset(&record, 0xA5, sizeof record);
    record.Phone.Store(std::to_string(i));
  }
  ASSERT_EQ(book.Count(), 2000u);
  for (std::size_t i = 0; i < book.Count(); ++i) {
    ASSERT_EQ(book.At(i).Phone.Value(), std::to_string(i));
  }
  EXPECT_THROW(book.At(2000), std::out_of_range);
}

TEST(PhoneBookTest, FindPhoneMatchesWholeValueOnly) {
  TPhoneBook book;
  for (const char* phone : {"8-(912)-345-67-", "8-(912)-345-6", "8-(912)-345-67-", ""}) {
    book.Append().Phone.Store(phone);
  }
  EXPECT_EQ(book.FindPhone("8-(912)-345-67-"), 0u);  // the first of two
  EXPECT_EQ(book.FindPhone("8-(912)-345-6"), 1u);
  EXPECT_EQ(book.FindPhone(""), 3u);
  EXPECT_EQ(book.FindPhone("8-(912)-345-"), std::nullopt);  // a prefix is no match
  EXPECT_EQ(book.FindPhone("8-(912)-345-67-8"), std::nullopt);
}

TEST(PhoneBookTest, FindPhoneStartingWithGivesTheFirstEntryWithThatBeginning) {
  TPhoneBook book;
  for (const char* phone : {"8-(912)-345-67-", "8-(495)-000-11-", "8-(912)-999-00-", "8-(9"}) {
    book.Append().Phone.Store(phone);
  }
  book.Append().Phone.Store("8-(812)-111-22-");
  TPhoneRecord& damaged = book.Append();
  damaged.Phone.Store("8-(700)-000-00-");
  damaged.Phone.length = 200;  // read as the capacity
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
    book.Append().Phone.Store(std::to_string(i % 3000));
    if (i % 997 == 0) {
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
  TPhoneRecord& record = book.Append();
  record.Phone.Store("8-(912)-345-67-");
  record.Phone.length = 99;
  EXPECT_EQ(book.FindPhone("8-(912)-345-67-"), 0u);
}

}  // namespace
}  // namespace phonebook
