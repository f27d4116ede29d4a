// Finding entries by words of their names and address or digits of their
// number.
#include "phonebook/entry_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "phonebook/full_number.h"

namespace phonebook {
namespace {

// Windows-1251's case folding, as the window builds it from the codec:
// Latin and Cyrillic capitals to small letters, "Ё" and "ё" to "е".
FoldTable Windows1251Folding() {
  FoldTable fold;
  for (int b = 0; b < 256; ++b) fold[b] = static_cast<unsigned char>(b);
  for (int b = 'A'; b <= 'Z'; ++b) fold[b] = static_cast<unsigned char>(b - 'A' + 'a');
  for (int b = 0xC0; b <= 0xDF; ++b) fold[b] = static_cast<unsigned char>(b + 0x20);
  fold[0xA8] = fold[0xB8] = 0xE5;
  return fold;
}

const FoldTable kFold = Windows1251Folding();

TPhoneRecord Entry(const char* phone, const char* first, const char* patronymic,
                   const char* surname, const char* address) {
  TPhoneRecord entry{};
  entry.Phone.Store(phone);
  entry.FirstName.Store(first);
  entry.Patronymic.Store(patronymic);
  entry.Surname.Store(surname);
  entry.Address.Store(address);
  return entry;
}

// In Windows-1251: Иван Петров, ул. Ленина, 5; Пётр Ильич Сидоров, Невский
// пр., 12; John Smith, Baker St 221b.
const std::vector<TPhoneRecord> kEntries = {
    Entry("8-(912)-345-67-", "\xC8\xE2\xE0\xED", "", "\xCF\xE5\xF2\xF0\xEE\xE2",
          "\xF3\xEB. \xCB\xE5\xED\xE8\xED\xE0, 5"),
    Entry("8-(812)-222-33-", "\xCF\xB8\xF2\xF0", "\xC8\xEB\xFC\xE8\xF7",
          "\xD1\xE8\xE4\xEE\xF0\xEE\xE2", "\xCD\xE5\xE2\xF1\xEA\xE8\xE9 \xEF\xF0., 12"),
    Entry("8-(495)-000-11-", "John", "", "Smith", "Baker St 221b"),
};

std::vector<std::uint32_t> Found(const std::string& query) {
  std::vector<std::uint32_t> found;
  FindEntries(EntryQuery(query, kFold), kEntries.data(), kEntries.size(), 0, found);
  return found;
}

TEST(EntrySearchTest, EveryWordMustOccurIgnoringCase) {
  const struct {
    const char* name;
    std::string query;
    std::vector<std::uint32_t> found;
  } cases[] = {
      {"surname, small letters", "\xEF\xE5\xF2\xF0\xEE\xE2", {0}},
      {"capitals find names with \xB8 too", "\xCF\xC5\xD2\xD0", {0, 1}},
      {"\xB8 finds \xE5", "\xEF\xB8\xF2\xF0", {0, 1}},
      {"words in any order", "\xEB\xE5\xED\xE8\xED\xE0 \xE8\xE2\xE0\xED", {0}},
      {"the other order", "\xE8\xE2\xE0\xED \xEB\xE5\xED\xE8\xED\xE0", {0}},
      {"spaces around and between", "  smith   BAKER ", {2}},
      {"words of two entries find neither", "\xE8\xE2\xE0\xED \xF1\xE8\xE4\xEE\xF0\xEE\xE2", {}},
      {"digits of the number", "34567", {0}},
      {"digits across the number's punctuation", "912-345", {0}},
      {"a number written with brackets", "(812)", {1}},
      {"digits in the address or the number", "12", {0, 1}},
      {"digits in the address alone", "221", {2}},
      {"a word that is not a number is text only", "221b", {2}},
      {"no such word", "xyz", {}},
      {"no words", "   ", {}},
      {"a tab between words", "smith\tbaker", {2}},
      {"a line end between words", "smith\r\nbaker", {2}},
      {"a no-break space between words",
       "smith\xA0"
       "baker",
       {2}},
      {"the fixed 8 is no typed digit", "89", {}},
      {"digits right after the fixed 8", "81", {1}},
      {"a number begun as written counts its 8", "8-(9", {0}},
      {"+7 stands for the fixed 8", "+7912", {0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Found(c.query), c.found) << c.name;
  }
}

// A query that reads as a whole number finds the entries with that stored
// number, whatever its words would find.
TEST(EntrySearchTest, WholeNumberFindsItsStoredNumberOnly) {
  const auto found = [](SearchTerms terms) {
    std::vector<std::uint32_t> indexes;
    FindEntries(EntryQuery(terms, kFold), kEntries.data(), kEntries.size(), 0, indexes);
    return indexes;
  };
  EXPECT_EQ(found({"89123456789", "8-(912)-345-67-"}), std::vector<std::uint32_t>{0});
  EXPECT_EQ(found({"8 812 222 33 44", "8-(812)-222-33-"}), std::vector<std::uint32_t>{1});
  EXPECT_EQ(found({"8 999 000 00 00", "8-(999)-000-00-"}), std::vector<std::uint32_t>{});
  EXPECT_FALSE(EntryQuery(SearchTerms{"", "8-(999)-000-00-"}, kFold).Empty());
}

// An entry that keeps its last two digits is found by them too; one that
// keeps only its stored form is found by any last two.
TEST(EntrySearchTest, KeptLastDigitsAreSearchedToo) {
  std::vector<TPhoneRecord> entries = {
      MakeEntry({.number = "8-(912)-345-67-89", .first_name = "Kept"}),
      Entry("8-(912)-345-67-", "Older", "", "", "")};
  ASSERT_TRUE(KeepsFullNumber(entries[0]));
  const auto found = [&entries](SearchTerms terms) {
    std::vector<std::uint32_t> indexes;
    FindEntries(EntryQuery(terms, kFold), entries.data(), entries.size(), 0, indexes);
    return indexes;
  };
  const struct {
    const char* name;
    SearchTerms terms;
    std::vector<std::uint32_t> found;
  } cases[] = {
      {"digits across the stored form's end", {"6789", {}}, {0}},
      {"the stored form's digits", {"34567", {}}, {0, 1}},
      {"the whole number", {"+7 912 345-67-89", "8-(912)-345-67-89"}, {0, 1}},
      {"other last two", {"+7 912 345-67-00", "8-(912)-345-67-00"}, {1}},
      {"the stored form", {"8-(912)-345-67-", "8-(912)-345-67-  "}, {0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.terms), c.found) << c.name;
}

TEST(EntrySearchTest, FindsFromTheGivenIndexOn) {
  std::vector<std::uint32_t> found = {7};
  FindEntries(EntryQuery("smith", kFold), kEntries.data(), kEntries.size(), 100, found);
  EXPECT_EQ(found, (std::vector<std::uint32_t>{7, 102}));
}

// A query narrows another when everything it finds, the other finds too:
// then its results can be looked for among the other's.
TEST(EntrySearchTest, NarrowingQueriesAreRecognised) {
  const struct {
    std::string tight, loose;
    bool narrows;
  } cases[] = {
      {"\xEF\xE5\xF2\xF0", "\xEF\xE5\xF2", true},
      {"\xEF\xE5\xF2", "\xEF\xE5\xF2\xF0", false},
      {"\xCF\xC5\xD2\xD0", "\xEF\xE5\xF2", true},  // folded first
      {"3456", "345", true},
      {"345 \xE8\xE2", "345", true},
      {"\xE8\xE2", "345", false},
      {"345", "\xE8\xE2", false},
      {"8-912", "912", true},
      {"8-(91", "8-(9", true},
      {"8-(9", "89", false},  // "8-(9" finds 8-(912)-…, "89" does not
      {"+7912", "912", true},
      {"12-3", "123", false},  // "12-3" in an address is not "123"
      {"123", "a", false},
      {"smith", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EntryQuery(c.tight, kFold).Narrows(EntryQuery(c.loose, kFold)), c.narrows)
        << c.tight << " / " << c.loose;
  }
  // What a narrowing query finds is found by the wider one, on every entry.
  for (const auto& c : cases) {
    if (!c.narrows) continue;
    const EntryQuery tight(c.tight, kFold), loose(c.loose, kFold);
    for (const TPhoneRecord& entry : kEntries) {
      if (tight.Matches(entry)) {
        EXPECT_TRUE(loose.Matches(entry)) << c.tight << " / " << c.loose;
      }
    }
  }
}

}  // namespace
}  // namespace phonebook
