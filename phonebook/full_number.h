// The whole number the user typed. The Phone slot holds the first 15 of
// its 17 characters, 8-(ddd)-ddd-dd-; the last two are kept in four spare
// bytes behind the value of one of the entry's text slots, where any
// reader of the record layout ignores them and writes them back as they
// were (see FORMAT.md, "The last two digits").
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "phonebook/number_form.h"
#include "phonebook/phone_record.h"

namespace phonebook {

// An entry's fields, the texts in the entries' code page.
struct EntryFields {
  std::string_view number{};  // the whole number (17 characters), or a stored form
  bool mobile = false;
  std::string_view first_name{};
  std::string_view patronymic{};
  std::string_view surname{};
  std::string_view address{};
};

// The entry of `fields`: each text cut to its slot, the number's first 15
// characters in the Phone slot, and its last two (each a digit or a
// space) behind the value of the first of Address, Surname, Patronymic and
// FirstName that leaves four bytes free. Two spaces there are nothing to
// keep. Where no slot has room, or the last two are neither digits nor
// spaces, the entry keeps the Phone slot's 15 alone.
TPhoneRecord MakeEntry(const EntryFields& fields);

// The number as the user typed it: the Phone slot's value followed by the
// last two characters where the entry keeps them, otherwise the Phone
// slot's value alone (an entry from an older file or another program).
std::string FullNumber(const TPhoneRecord& entry);

// Whether the entry keeps the two characters behind its Phone slot.
bool KeepsFullNumber(const TPhoneRecord& entry);

// Those two characters, where the entry keeps them: FullNumber without
// making a string, for a pass over every entry.
std::optional<std::array<char, 2>> KeptLastTwo(const TPhoneRecord& entry);

}  // namespace phonebook
