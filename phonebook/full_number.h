// The whole number the user typed. The Phone slot holds the first 15 of
// its 17 characters, 8-(ddd)-ddd-dd-; the last two are kept in four spare
// bytes behind the value of one of the entry's text slots, where any
// reader of the record layout ignores them and writes them back as they
// were (see FORMAT.md, "The last two digits").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "phonebook/phone_record.h"

namespace phonebook {

// Characters of a whole number: the Phone slot's 15, and the two behind.
inline constexpr std::size_t kFullNumberLength = kPhoneCapacity + 2;

// Stores `number`, the number field's 17-character value, in `entry`: its
// first 15 characters in the Phone slot, and its last two (each a digit or
// a space) behind the value of the first of Address, Surname, Patronymic
// and FirstName that leaves four bytes free. Call it once those slots hold
// their values: a value stored over the spare bytes later drops the
// digits. Two spaces there are nothing to keep. Returns whether every character of `number` is in
// the entry: false where no slot has room, or where the last two are not digits or spaces; the
// Phone slot is stored all the same.
bool StoreFullNumber(TPhoneRecord& entry, std::string_view number);

// The number as the user typed it: the Phone slot's value followed by the
// last two characters where the entry keeps them, otherwise the Phone
// slot's value alone (an entry from an older file or another program).
std::string FullNumber(const TPhoneRecord& entry);

// Whether the entry keeps the two characters behind its Phone slot.
bool KeepsFullNumber(const TPhoneRecord& entry);

}  // namespace phonebook
