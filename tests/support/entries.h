// Phone book entries built for tests.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "phonebook/full_number.h"
#include "phonebook/phone_record.h"

namespace phonebook::testing {

// The entry's 131 bytes as they stand in memory and in the file.
inline std::string Bytes(const TPhoneRecord& entry) {
  return {reinterpret_cast<const char*>(&entry), sizeof entry};
}

// A zero-filled entry holding only `phone`.
inline TPhoneRecord EntryWithPhone(std::string_view phone) {
  TPhoneRecord entry{};
  entry.Phone.Store(phone);
  return entry;
}

// The entry whose 131 bytes are `image`.
inline TPhoneRecord EntryOf(std::string_view image) {
  TPhoneRecord entry{};
  std::memcpy(&entry, image.data(), std::min(image.size(), sizeof entry));
  return entry;
}

// `image` of an entry that also keeps the whole number `full`, as this
// program stores it (where its layout is pinned down by its own tests).
inline std::string KeepingFullNumber(std::string_view image, std::string_view full) {
  const TPhoneRecord entry = EntryOf(image);
  return Bytes(MakeEntry({.number = full,
                          .mobile = entry.IsMobile(),
                          .first_name = entry.FirstName.Value(),
                          .patronymic = entry.Patronymic.Value(),
                          .surname = entry.Surname.Value(),
                          .address = entry.Address.Value()}));
}

}  // namespace phonebook::testing
