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

TEST(PhoneBookTest, FindPhoneComparesDamagedLengthAsCapacity) {
  TPhoneBook book;
  TPhoneRecord& record = book.Append();
  record.Phone.Store("8-(912)-345-67-");
  record.Phone.length = 99;
  EXPECT_EQ(book.FindPhone("8-(912)-345-67-"), 0u);
}

}  // namespace
}  // namespace phonebook
