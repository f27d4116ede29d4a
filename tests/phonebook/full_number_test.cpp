/*
 * Checks that the last two typed characters of a phone number, for which the 15-character number
 * slot has no room, are kept in unused bytes at the end of a text slot. Parameterised cases build
 * entries with MakeEntry, read them back with FullNumber and KeepsFullNumber, and compare the raw
 * bytes with an image of the stored form. The other tests start from such an image or a good entry
 * and check that digits never written, or damaged since, are not shown.
 */
#include "phonebook/full_number.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "support/record_images.h"

namespace phonebook {
namespace {

using testing::RecordFields;
using testing::RecordImage;

// The image must hold at least sizeof entry bytes, because memcpy doesn't check its length.
TPhoneRecord FromImage(const std::string& image) {
  TPhoneRecord entry;
  std::memcpy(&entry, image.data(), sizeof entry);
  return entry;
}

std::string ImageOf(const TPhoneRecord& entry) {
  return {reinterpret_cast<const char*>(&entry), sizeof entry};
}

// Offsets of the text slots' spare bytes, as a reader of the layout
// finds the slots: the last four bytes of each.
constexpr std::size_t kAddressSpare = 127;
// A slot is a length byte followed by its characters. The surname's length sits at 59 and its 20
// characters at 60 to 79, so the last four start at 76; likewise 80 + 1 + 50 - 4 gives 127 for the
// address.
constexpr std::size_t kSurnameSpare = 76;
constexpr std::size_t kFirstNameSpare = 34;

struct StoreCase {
  const char* name;
  RecordFields fields;       // the texts; `phone` is the typed 17 characters
  std::string shown;         // FullNumber of the entry made
  std::size_t spare_at = 0;  // where the bytes went, when kept
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class MakeEntryTest : public ::testing::TestWithParam<StoreCase> {};

TEST_P(MakeEntryTest, KeepsTheLastTwoWhereAReaderOfTheLayoutSeesNothing) {
  const StoreCase& c = GetParam();
  const TPhoneRecord entry = MakeEntry({.number = c.fields.phone,
                                        .mobile = c.fields.mobile != 0,
                                        .first_name = c.fields.first_name,
                                        .patronymic = c.fields.patronymic,
                                        .surname = c.fields.surname,
                                        .address = c.fields.address});
  EXPECT_EQ(FullNumber(entry), c.shown);
  // Whether digits are kept follows from the expected text: 17 characters mean yes, even when the
  // last is a space, and 15 mean no.
  const bool kept = c.shown.size() == kFullNumberLength;
  EXPECT_EQ(KeepsFullNumber(entry), kept);

  // A reader of the record layout sees the stored form and the texts; the
  // only bytes that differ from an entry the stored form would make are
  // the four spare ones of one slot.
  RecordFields visible = c.fields;
  visible.phone = c.fields.phone.substr(0, kPhoneCapacity);
  std::string expected = RecordImage(visible);
  const std::string image = ImageOf(entry);
  ASSERT_EQ(image.size(), expected.size());
  for (std::size_t i = 0; i < image.size(); ++i) {
    const bool spare = kept && i >= c.spare_at && i < c.spare_at + 4;
    if (!spare) {
      EXPECT_EQ(image[i], expected[i]) << "byte " << i;
    }
  }
  if (kept) {
    // Without the cast the check would fail wherever plain char is signed, as the byte would then
    // read as -71.
    EXPECT_EQ(static_cast<unsigned char>(image[c.spare_at]), 0xB9);
  }
}

const std::string kLongName(20, 'N');
// Fills its slot to the last character. The address fields take views into this string, so it has
// to outlive the cases.
const std::string kLongAddress(50, 'A');

// The first cases fill the slots step by step. An address of 46 leaves exactly four of its 50
// bytes, enough for the digits; one of 49 leaves a single byte, so they go to the surname and,
// with patronymic and surname full too, to the first name. The later cases vary the ending: one
// digit and a space is kept, while two spaces, no ending or a letter leaves 15 characters.
INSTANTIATE_TEST_SUITE_P(
    Entries, MakeEntryTest,
    ::testing::Values(StoreCase{"ShortAddress",
                                {.phone = "8-(912)-345-67-89",
                                 .mobile = 1,
                                 .first_name = "Ivan",
                                 .address = "Lenina 1"},
                                "8-(912)-345-67-89",
                                kAddressSpare},
                      StoreCase{"AddressOfFortySix",
                                {.phone = "8-(912)-345-67-00",
                                 .first_name = "Ivan",
                                 .address = std::string_view(kLongAddress).substr(0, 46)},
                                "8-(912)-345-67-00",
                                kAddressSpare},
                      StoreCase{"AddressOfFortyNineGoesToTheSurname",
                                {.phone = "8-(912)-345-67-89",
                                 .first_name = "Ivan",
                                 .surname = "Petrov",
                                 .address = std::string_view(kLongAddress).substr(0, 49)},
                                "8-(912)-345-67-89",
                                kSurnameSpare},
                      StoreCase{"FullAddressGoesToTheSurname",
                                {.phone = "8-(912)-345-67-89",
                                 .first_name = "Ivan",
                                 .surname = "Petrov",
                                 .address = kLongAddress},
                                "8-(912)-345-67-89",
                                kSurnameSpare},
                      StoreCase{"OnlyTheFirstNameHasRoom",
                                {.phone = "8-(912)-345-67-89",
                                 .first_name = "Ivan",
                                 .patronymic = kLongName,
                                 .surname = kLongName,
                                 .address = kLongAddress},
                                "8-(912)-345-67-89",
                                kFirstNameSpare},
                      StoreCase{"NoSlotHasRoom",
                                {.phone = "8-(912)-345-67-89",
                                 .first_name = kLongName,
                                 .patronymic = kLongName,
                                 .surname = kLongName,
                                 .address = kLongAddress},
                                "8-(912)-345-67-"},
                      StoreCase{"OneDigitTyped",
                                {.phone = "8-(912)-345-67-8 ", .first_name = "Ivan"},
                                "8-(912)-345-67-8 ",
                                kAddressSpare},
                      StoreCase{"NothingTypedThere",
                                {.phone = "8-(912)-345-67-  ", .first_name = "Ivan"},
                                "8-(912)-345-67-"},
                      StoreCase{"TheStoredFormAlone",
                                {.phone = "8-(912)-345-67-", .first_name = "Ivan"},
                                "8-(912)-345-67-"},
                      StoreCase{"NotDigits",
                                {.phone = "8-(912)-345-67-x9", .first_name = "Ivan"},
                                "8-(912)-345-67-"}),
    [](const ::testing::TestParamInfo<StoreCase>& info) { return info.param.name; });

TEST(FullNumberTest, EntryOfAnOlderFileShowsItsStoredForm) {
  const TPhoneRecord entry =
      FromImage(RecordImage({.phone = "8-(912)-345-67-", .first_name = "Ivan"}));
  EXPECT_EQ(FullNumber(entry), "8-(912)-345-67-");
  EXPECT_FALSE(KeepsFullNumber(entry));
}

TEST(FullNumberTest, GarbageBehindValuesIsNoNumber) {
  // The seed is fixed, so a failure comes back on the next run with the same standard library.
  std::mt19937 random(20261224);
  std::uniform_int_distribution<int> byte(0, 255);
  int kept = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string image = RecordImage({.phone = "8-(912)-345-67-", .first_name = "I"});
    // Starts past the number's length byte and 15 characters, which stay as they are. Of the bytes
    // skipped below, 17, 38, 59 and 80 are lengths and 18 is the single letter of the first name.
    for (std::size_t at = 16; at < image.size(); ++at) {
      // Every byte behind the values (the length bytes stay).
      if (at != 16 && at != 17 && at != 38 && at != 59 && at != 80 && at != 18) {
        image[at] = static_cast<char>(byte(random));
      }
    }
    kept += KeepsFullNumber(FromImage(image)) ? 1 : 0;
  }
  EXPECT_EQ(kept, 0);
}

TPhoneRecord Stored(std::string_view number) {
  const TPhoneRecord entry = MakeEntry({.number = number, .first_name = "Ivan"});
  // Not fatal, because ASSERT_EQ can't be used in a function that returns a value.
  EXPECT_EQ(FullNumber(entry), number);
  return entry;
}

TEST(FullNumberTest, AnyDamagedSpareByteDropsTheDigits) {
  const std::string good = ImageOf(Stored("8-(912)-345-67-89"));
  // The entry has no address, so its digits lie at 127 to 130. Each round flips the lowest or
  // highest bit of one byte in a fresh copy, which makes eight images with a single changed bit
  // apiece.
  for (std::size_t at = kAddressSpare; at < kAddressSpare + 4; ++at) {
    for (const int flip : {0x01, 0x80}) {
      std::string damaged = good;
      damaged[at] = static_cast<char>(damaged[at] ^ flip);
      EXPECT_EQ(FullNumber(FromImage(damaged)), "8-(912)-345-67-") << at << " ^ " << flip;
    }
  }
}

TEST(FullNumberTest, DigitsBelongToTheirOwnNumber) {
  // Another writer that changes a number, or copies one entry's spare
  // bytes into another, shows no digits of the first.
  TPhoneRecord other = Stored("8-(912)-345-67-89");
  other.Phone.Store("8-(912)-345-67-");
  // Index 13 is the 7 before the final dash, so the number now ends in 60- while the spare bytes
  // still hold digits written for 67-.
  other.Phone.chars[13] = '0';
  EXPECT_EQ(FullNumber(other), "8-(912)-345-60-");
}

TEST(FullNumberTest, ALongerValueOverTheSpareBytesDropsThem) {
  TPhoneRecord entry = Stored("8-(912)-345-67-89");
  // The value now covers bytes 81 to 127, one byte into the spare four; 46 is the longest that
  // leaves them free.
  entry.Address.length = 47;  // as a writer that grows the value in place
  EXPECT_EQ(FullNumber(entry), "8-(912)-345-67-");
  entry.Address.length = 0xFF;  // damaged: read as the whole slot
  EXPECT_EQ(FullNumber(entry), "8-(912)-345-67-");
}

}  // namespace
}  // namespace phonebook
