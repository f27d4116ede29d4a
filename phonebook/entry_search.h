// Finding entries by what the user remembers of them: words of their names
// and address, or digits of their number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "phonebook/phone_record.h"

namespace phonebook {

// For each byte of the entries' code page, the byte it compares as when
// case is ignored (and, for this program, "ё" as "е"). Made by whoever
// knows the code page's letters; the search only applies it.
using FoldTable = std::array<unsigned char, 256>;

// What the user looks for: the query's text in the entries' code page, and
// the number field's value it reads as, when it reads as a whole number
// (which the caller knows how to read).
struct SearchTerms {
  std::string text;
  std::optional<std::string> whole_number;
  bool operator==(const SearchTerms&) const = default;
};

// A query: words split at white space (a space, a tab, a line end, a
// no-break space), each folded. An entry matches when every word occurs in
// it. A word occurs when it is found, folded, anywhere in the first name,
// patronymic, surname or address; a word of digits (with "+", "-", "(" and
// ")" allowed among them) also occurs when its digits stand in a row among
// the digits of the entry's number, the fixed "8" every stored number
// begins with not counted unless the word begins as a number does ("8-(",
// "8(" or "+7"). A query that reads as a whole number matches the entries
// with that stored number, and no other.
class EntryQuery {
 public:
  // `fold` must outlive the query.
  EntryQuery(const SearchTerms& terms, const FoldTable& fold);
  EntryQuery(std::string_view text, const FoldTable& fold)
      : EntryQuery(SearchTerms{std::string(text), {}}, fold) {}

  // A query of no words, and no whole number, matches nothing.
  bool Empty() const { return words_.empty() && !whole_number_; }

  bool Matches(const TPhoneRecord& entry) const;

  // Whether every entry this query matches is also matched by `wider`, so
  // that its results can be found among `wider`'s: each of `wider`'s words
  // lies inside one of this query's.
  bool Narrows(const EntryQuery& wider) const;

 private:
  struct Word {
    std::string folded;
    std::string digits;              // empty unless the word is a number
    bool from_the_start = false;     // begins as a number does: the fixed 8 counts
    std::array<bool, 256> starts{};  // the bytes that fold to its first byte
    bool exact = false;              // each of its bytes folds from itself alone (digits, say)
  };

  bool InText(const Word& word, std::string_view text) const;

  const FoldTable& fold_;
  std::vector<Word> words_;
  std::optional<std::string> whole_number_;
};

// The entries of `entries` that `query` matches, as indexes from `first`,
// in order. For searching a book in slices.
void FindEntries(const EntryQuery& query, const TPhoneRecord* entries, std::size_t count,
                 std::uint32_t first, std::vector<std::uint32_t>& found);

}  // namespace phonebook
