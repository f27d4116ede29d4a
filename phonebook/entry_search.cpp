#include "phonebook/entry_search.h"

#include <algorithm>

#include "phonebook/full_number.h"

namespace phonebook {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Characters a written number may have between its digits.
bool IsNumberPunctuation(char c) { return c == '+' || c == '-' || c == '(' || c == ')'; }

// The digits of `word` when it is a number: digits, with the punctuation of
// a written number among them; otherwise empty.
std::string DigitsOfNumber(std::string_view word) {
  std::string digits;
  for (const char c : word) {
    if (IsDigit(c)) {
      digits += c;
    } else if (!IsNumberPunctuation(c)) {
      return {};
    }
  }
  return digits;
}

// The separators of words: the ASCII white space, and the no-break space
// of the entries' code page (0xA0 in Windows-1251).
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
         static_cast<unsigned char>(c) == 0xA0;
}

// Whether `word` begins as a written number does, so that its first digit
// is the number's first: "8-(", "8(", "+7".
bool BeginsAsANumber(std::string_view word) {
  return word.starts_with(kNumberPrefix) || word.starts_with("8(") || word.starts_with("+7");
}

// Whether `entry` is the whole number `number` (the number field's 17
// characters): its stored form, and the last two digits where both are
// known.
bool IsNumber(const TPhoneRecord& entry, std::string_view number) {
  const std::string_view stored = number.substr(0, kPhoneCapacity);
  if (entry.Phone.Value() != stored) return false;
  const std::string_view last = number.substr(stored.size());
  if (last.find_first_not_of(' ') == std::string_view::npos) return true;
  const std::string full = FullNumber(entry);
  return full.size() != kFullNumberLength || full.substr(kPhoneCapacity) == last;
}

// The four text slots' bytes, one after another in the record: a word
// that none of them holds is in none of their values.
std::string_view TextSlotsOf(const TPhoneRecord& entry) {
  const char* first = reinterpret_cast<const char*>(&entry.FirstName);
  const char* end = reinterpret_cast<const char*>(&entry.Address) + sizeof entry.Address;
  return {first, static_cast<std::size_t>(end - first)};
}

}  // namespace

EntryQuery::EntryQuery(const SearchTerms& terms, const FoldTable& fold)
    : fold_(fold), whole_number_(terms.whole_number) {
  const std::string_view query = terms.text;
  std::size_t start = 0;
  while (start < query.size()) {
    std::size_t end = start;
    while (end < query.size() && !IsSpace(query[end])) ++end;
    if (end > start) {
      const std::string_view word = query.substr(start, end - start);
      Word folded;
      folded.folded.reserve(word.size());
      for (const char c : word)
        folded.folded += static_cast<char>(fold_[static_cast<unsigned char>(c)]);
      folded.digits = DigitsOfNumber(word);
      folded.from_the_start = BeginsAsANumber(word);
      std::array<int, 256> folding_to{};  // how many bytes fold to each byte
      for (int b = 0; b < 256; ++b) {
        ++folding_to[fold_[static_cast<std::size_t>(b)]];
        folded.starts[static_cast<std::size_t>(b)] =
            !folded.folded.empty() && static_cast<char>(fold_[b]) == folded.folded.front();
      }
      folded.exact = std::all_of(folded.folded.begin(), folded.folded.end(), [&](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return fold_[byte] == byte && folding_to[byte] == 1;
      });
      // "+7" stands for the stored number's leading 8.
      if (word.starts_with("+7") && !folded.digits.empty()) folded.digits[0] = '8';
      words_.push_back(std::move(folded));
    }
    start = end + 1;
  }
}

bool EntryQuery::InText(const Word& word, std::string_view text) const {
  const std::string& wanted = word.folded;
  if (wanted.empty()) return true;
  if (wanted.size() > text.size()) return false;
  if (word.exact) return text.find(wanted) != std::string_view::npos;
  const std::size_t last_start = text.size() - wanted.size();
  for (std::size_t at = 0; at <= last_start; ++at) {
    // The first byte found by the bytes it folds from (one or two), the
    // rest compared folded.
    if (!word.starts[static_cast<unsigned char>(text[at])]) continue;
    std::size_t i = 1;
    while (i < wanted.size() &&
           static_cast<char>(fold_[static_cast<unsigned char>(text[at + i])]) == wanted[i]) {
      ++i;
    }
    if (i == wanted.size()) return true;
  }
  return false;
}

bool EntryQuery::Matches(const TPhoneRecord& entry) const {
  if (whole_number_) return IsNumber(entry, *whole_number_);
  if (words_.empty()) return false;
  // The number's digits, made once and only where a word needs them.
  char number_digits[kFullNumberLength];
  std::size_t digit_count = 0;
  bool number_read = false;
  for (const Word& word : words_) {
    // A word compared as it stands is looked for in the four slots at once
    // first: most entries hold it in none.
    const bool in_some_slot =
        !word.exact || TextSlotsOf(entry).find(word.folded) != std::string_view::npos;
    if (in_some_slot &&
        (InText(word, entry.FirstName.Value()) || InText(word, entry.Patronymic.Value()) ||
         InText(word, entry.Surname.Value()) || InText(word, entry.Address.Value()))) {
      continue;
    }
    if (word.digits.empty()) return false;
    if (!number_read) {
      for (const char c : entry.Phone.Value()) {
        if (IsDigit(c)) number_digits[digit_count++] = c;
      }
      if (const auto last_two = KeptLastTwo(entry)) {
        for (const char c : *last_two) {
          if (IsDigit(c)) number_digits[digit_count++] = c;
        }
      }
      number_read = true;
    }
    // The fixed 8 every stored number begins with is no digit the user
    // typed, unless the word begins as a number does.
    const std::string_view digits(number_digits, digit_count);
    const bool fixed_eight = entry.Phone.Value().starts_with(kNumberPrefix);
    const std::string_view searched = fixed_eight && !word.from_the_start
                                          ? digits.substr(std::min<std::size_t>(1, digit_count))
                                          : digits;
    if (searched.find(word.digits) == std::string_view::npos) return false;
  }
  return true;
}

bool EntryQuery::Narrows(const EntryQuery& wider) const {
  if (wider.words_.empty() || whole_number_ || wider.whole_number_) return false;
  return std::all_of(wider.words_.begin(), wider.words_.end(), [this](const Word& loose) {
    return std::any_of(words_.begin(), words_.end(), [&loose](const Word& tight) {
      // Where the tighter word is found in a text, the looser one is found
      // there too; where it is found among the number's digits, the looser
      // one must be a number whose digits lie inside its own.
      // A tighter word that counts the fixed 8 may hold the looser one
      // only through that 8, which the looser one does not count.
      const std::size_t from = tight.from_the_start && !loose.from_the_start ? 1 : 0;
      return tight.folded.find(loose.folded) != std::string::npos &&
             (tight.digits.empty() || (!loose.digits.empty() &&
                                       tight.digits.find(loose.digits, from) != std::string::npos));
    });
  });
}

void FindEntries(const EntryQuery& query, const TPhoneRecord* entries, std::size_t count,
                 std::uint32_t first, std::vector<std::uint32_t>& found) {
  for (std::size_t i = 0; i < count; ++i) {
    if (query.Matches(entries[i])) found.push_back(first + static_cast<std::uint32_t>(i));
  }
}

}  // namespace phonebook
