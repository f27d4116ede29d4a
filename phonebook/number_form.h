// The form of a phone number, 8-(ddd)-ddd-dd-dd: the number field's value,
// of which an entry stores the first 15 characters (8-(ddd)-ddd-dd-).
#pragma once

#include <cstddef>
#include <string_view>

#include "phonebook/phone_record.h"

namespace phonebook {

// The form with no digit entered: the fixed characters, a space in each
// digit position. Every other form of the number is made of it.
inline constexpr std::string_view kBlankNumber = "8-(   )-   -  -  ";

// What every number of this form begins with.
inline constexpr std::string_view kNumberPrefix = "8-(";

// Characters of a whole number: the Phone slot's 15, and the two behind.
inline constexpr std::size_t kFullNumberLength = kBlankNumber.size();
static_assert(kFullNumberLength == kPhoneCapacity + 2);
static_assert(kBlankNumber.starts_with(kNumberPrefix));

// Whether `position` of the form holds a digit (or a space for none), not
// one of the fixed characters.
constexpr bool IsDigitPosition(std::size_t position) {
  return position < kBlankNumber.size() && kBlankNumber[position] == ' ';
}

}  // namespace phonebook
