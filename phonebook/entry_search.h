// Finding entries by what the user remembers of them: words of their names
// and address, or digits of their number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "phonebook/phone_record.h"

namespace phonebook {

// For each byte of the entries' code page, the byte it compares as when
// case is ignored (and, for this program, "ё" as "е"). Made by whoever
// knows the code page's letters; the search only applies it.
using FoldTable = std::array<unsigned char, 256>;

// A query: words split at spaces, each folded. An entry matches when every
// word occurs in it. A word occurs when it is found, folded, anywhere in
// the first name, patronymic, surname or address; a word of digits (with
// "+", "-", "(" and ")" allowed among them) also occurs when its digits
// stand in a row among the digits of the entry's number.
class EntryQuery {
 public:
  // `query` is in the entries' code page; `fold` must outlive the query.
  EntryQuery(std::string_view query, const FoldTable& fold);

  // A query of no words matches nothing.
  bool Empty() const { return words_.empty(); }

  bool Matches(const TPhoneRecord& entry) const;

  // Whether every entry this query matches is also matched by `wider`, so
  // that its results can be found among `wider`'s: each of `wider`'s words
  // lies inside one of this query's.
  bool Narrows(const EntryQuery& wider) const;

 private:
  struct Word {
    std::string folded;
    std::string digits;  // empty unless the word is a number
  };

  bool InText(const Word& word, std::string_view text) const;

  const FoldTable& fold_;
  std::vector<Word> words_;
};

// The entries of `entries` that `query` matches, as indexes from `first`,
// in order. For searching a book in slices.
void FindEntries(const EntryQuery& query, const TPhoneRecord* entries, std::size_t count,
                 std::uint32_t first, std::vector<std::uint32_t>& found);

}  // namespace phonebook
