// Phone book entries built for tests.
#pragma once

#include <string_view>

#include "phonebook/phone_record.h"

namespace phonebook::testing {

// A zero-filled entry holding only `phone`.
inline TPhoneRecord EntryWithPhone(std::string_view phone) {
  TPhoneRecord entry{};
  entry.Phone.Store(phone);
  return entry;
}

}  // namespace phonebook::testing
