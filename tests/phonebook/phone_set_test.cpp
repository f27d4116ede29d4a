#include "phonebook/phone_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/entries.h"
#include "support/record_images.h"

namespace phonebook {
namespace {

using testing::EntryOf;
using testing::EntryWithPhone;
using testing::RecordImage;

// A number is held by its stored form alone: not by the bytes behind it,
// nor by a shorter or longer form.
TEST(PhoneSetTest, HoldsANumberByItsStoredForm) {
  PhoneSet set;
  EXPECT_TRUE(set.Insert(EntryWithPhone("8-(912)-345-67-")));
  EXPECT_FALSE(set.Insert(EntryWithPhone("8-(912)-345-67-")));
  // Bytes behind the value (an older writer's) and a damaged length byte
  // read as the capacity do not make another number.
  EXPECT_FALSE(set.Insert(EntryOf(RecordImage({.phone = "8-(912)-345-67-", .filler = 'x'}))));
  TPhoneRecord damaged = EntryWithPhone("8-(912)-345-67-");
  damaged.Phone.length = 200;
  EXPECT_TRUE(set.Contains(damaged));
  EXPECT_EQ(set.Size(), 1u);

  EXPECT_TRUE(set.Contains("8-(912)-345-67-"));
  EXPECT_FALSE(set.Contains("8-(912)-345-67"));
  EXPECT_FALSE(set.Contains("8-(912)-345-67-8"));
  EXPECT_FALSE(set.Insert(std::string(16, '8')));  // no stored form is that long
  EXPECT_FALSE(set.Contains(""));
  EXPECT_TRUE(set.Insert(""));  // an empty stored number is a number too
  EXPECT_TRUE(set.Contains(EntryWithPhone("")));
}

TEST(PhoneSetTest, GrowsWithoutLosingOrInventingANumber) {
  PhoneSet set;
  for (int i = 0; i < 100'000; ++i) {
    ASSERT_TRUE(set.Insert("8-(" + std::to_string(i) + ")")) << i;
  }
  EXPECT_EQ(set.Size(), 100'000u);
  for (int i = 0; i < 100'000; ++i) {
    ASSERT_TRUE(set.Contains("8-(" + std::to_string(i) + ")")) << i;
    ASSERT_FALSE(set.Contains("9-(" + std::to_string(i) + ")")) << i;
  }
  PhoneSet reserved(10);
  reserved.Reserve(50'000);
  for (int i = 0; i < 1000; ++i) reserved.Insert(std::to_string(i));
  EXPECT_EQ(reserved.Size(), 1000u);
  EXPECT_TRUE(reserved.Contains("999"));
}

// Numbers taken with a value give it back when met again, through every
// growth of the set and after a Reserve.
TEST(PhoneSetTest, GivesBackTheValueANumberCameWith) {
  PhoneSet set;
  for (std::uint32_t i = 0; i < 50'000; ++i) {
    ASSERT_EQ(set.InsertOrValue(EntryWithPhone("8-(" + std::to_string(i) + ")"), i), std::nullopt);
  }
  set.Reserve(200'000);
  for (std::uint32_t i = 0; i < 50'000; ++i) {
    ASSERT_EQ(set.InsertOrValue(EntryWithPhone("8-(" + std::to_string(i) + ")"), 7), i) << i;
  }
  EXPECT_EQ(set.Size(), 50'000u);
  EXPECT_TRUE(set.Contains("8-(49999)"));
}

// A number is met once however often the book holds it, and a number
// the set lacks is never met.
TEST(PhoneSetTest, MeetsEachOfItsNumbersOnce) {
  PhoneSet set(3);
  for (const char* number : {"1", "2", "3"}) set.Insert(number);
  int first_meetings = 0;
  for (const char* number : {"2", "9", "2", "3", "", "3"}) {
    first_meetings += set.Tick(EntryWithPhone(number));
  }
  EXPECT_EQ(first_meetings, 2);
  EXPECT_EQ(set.Ticked(), 2u);
  EXPECT_FALSE(PhoneSet().Tick(EntryWithPhone("1")));
}

// A set filled a few numbers behind holds what one filled at once does,
// however many came (fewer than the look-ahead, as many, more), repeats
// and texts no slot holds included, and grows where its room runs out.
TEST(PhoneSetTest, AFillerAddsEveryNumberGiven) {
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, PhoneSet::kAhead - 1,
                                  PhoneSet::kAhead, PhoneSet::kAhead + 1, std::size_t{5'000}}) {
    SCOPED_TRACE(count);
    std::vector<std::string> numbers;
    for (std::size_t i = 0; i < count; ++i) {
      numbers.push_back(i % 7 == 3 ? numbers[i / 2] : "8-(" + std::to_string(i) + ")");
      if (i % 11 == 5) numbers.push_back(std::string(16, '9'));
    }
    PhoneSet at_once;
    for (const std::string& number : numbers) at_once.Insert(number);
    PhoneSet filled(count / 4);  // too small: it grows as it fills
    {
      PhoneSet::Filler filler(filled);
      for (const std::string& number : numbers) filler.Add(number);
    }
    EXPECT_EQ(filled.Size(), at_once.Size());
    for (const std::string& number : numbers) {
      EXPECT_EQ(filled.Contains(number), at_once.Contains(number)) << number;
    }
    EXPECT_FALSE(filled.Contains("9-(1)"));
  }
}

}  // namespace
}  // namespace phonebook
