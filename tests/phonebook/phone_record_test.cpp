/*
 * Checks the in-memory layout of a phone book entry and the length-prefixed text slots it is built
 * from. Text goes in through Store, which cuts it to the slot's capacity, and comes back through
 * Value, which limits the length it reads. One test compares a whole record byte for byte with an
 * independently built image; the others take a single slot or the mobile byte.
 */
#include "phonebook/phone_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/entries.h"
#include "support/record_images.h"

namespace phonebook {
namespace {

using testing::Bytes;
using testing::RecordFields;
using testing::RecordImage;

TEST(PhoneRecordTest, NewEntryFilledFieldByFieldMatchesHandBuiltImage) {
  // The empty braces zero the record, so the bytes behind each short value are known and the
  // whole-image comparison can hold.
  TPhoneRecord record{};
  record.Phone.Store("8-(912)-345-67-89");
  record.SetMobile(true);
  record.FirstName.Store("\xC8\xE2\xE0\xED");  // "Иван" in Windows-1251
  record.Patronymic.Store("Petrovich");
  record.Surname.Store("");
  record.Address.Store("Moscow, Lenina 1");

  EXPECT_EQ(Bytes(record), RecordImage({.phone = "8-(912)-345-67-",
                                        .mobile = 1,
                                        .first_name = "\xC8\xE2\xE0\xED",
                                        .patronymic = "Petrovich",
                                        .surname = "",
                                        .address = "Moscow, Lenina 1"}));
}

struct CutCase {
  const char* name;
  std::string text;
  std::string stored;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of its raw contents.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class TextSlotCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(TextSlotCutTest, KeepsAtMostCapacityBytes) {
  TextSlot<20> slot{};
  slot.Store(GetParam().text);
  EXPECT_EQ(slot.Value(), GetParam().stored);
  EXPECT_EQ(slot.length, GetParam().stored.size());
  // The bytes behind the value stay zero in a new entry.
  for (std::size_t i = GetParam().stored.size(); i < 20; ++i) EXPECT_EQ(slot.chars[i], '\0') << i;
}

// The lengths sit around the capacity of 20: 0, 20, 21, 25 and 300. The last does not fit in one
// byte: 300 stored uncut would leave a length of 44.
INSTANTIATE_TEST_SUITE_P(
    Lengths, TextSlotCutTest,
    ::testing::Values(CutCase{"Empty", "", ""},
                      CutCase{"ExactlyCapacity", std::string(20, 'a'), std::string(20, 'a')},
                      CutCase{"OneOver", std::string(20, 'a') + "b", std::string(20, 'a')},
                      CutCase{"FarOver", std::string(300, 'x'), std::string(20, 'x')},
                      CutCase{"HighBytes", std::string(25, '\xFF'), std::string(20, '\xFF')}),
    [](const auto& info) { return info.param.name; });

TEST(TextSlotTest, FullNumberIsStoredWithoutItsLastTwoDigits) {
  TextSlot<kPhoneCapacity> phone{};
  phone.Store("8-(912)-345-67-89");
  EXPECT_EQ(phone.Value(), "8-(912)-345-67-");
  EXPECT_EQ(phone.length, 15);
}

TEST(TextSlotTest, DamagedLengthByteIsReadAsCapacity) {
  // The phone slot is followed by the mobile byte: a length of 200 must not
  // make the value run into it.
  TPhoneRecord record{};
  record.Phone.Store("8-(912)-345-67-");
  record.Phone.length = 200;
  record.Mobile = 'M';
  EXPECT_EQ(record.Phone.Value(), "8-(912)-345-67-");
}

TEST(MobileFlagTest, AnyNonZeroByteMeansMobile) {
  for (int byte : {0, 1, 2, 255}) {
    TPhoneRecord record{};
    // The loop counts in int so that a failure prints the byte as a number, not as a character.
    record.Mobile = static_cast<std::uint8_t>(byte);
    EXPECT_EQ(record.IsMobile(), byte != 0) << byte;
  }
}

TEST(MobileFlagTest, IsStoredAsOneOrZero) {
  TPhoneRecord record{};
  // Starting from 7, which already reads as mobile, shows that SetMobile(true) writes 1 over any
  // other non-zero value.
  record.Mobile = 7;
  record.SetMobile(true);
  EXPECT_EQ(record.Mobile, 1);
  record.SetMobile(false);
  EXPECT_EQ(record.Mobile, 0);
}

}  // namespace
}  // namespace phonebook
