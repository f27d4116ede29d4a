// The phone book entry: its byte layout, which is also the data file's record.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace phonebook {

// Capacities of the text fields, in characters (one byte each, Windows-1251).
inline constexpr std::size_t kPhoneCapacity = 15;
inline constexpr std::size_t kNameCapacity = 20;
inline constexpr std::size_t kAddressCapacity = 50;

// Size of one entry, in memory and in the data file.
inline constexpr std::size_t kRecordSize = 131;

// A text of at most Capacity bytes: a length byte followed by Capacity
// character bytes. Only the first `length` characters are the value; the
// bytes behind it are kept as they are so that an entry read from the data
// file is written back byte for byte.
template <std::size_t Capacity>
struct TextSlot {
  static_assert(Capacity <= 255, "the length must fit in one byte");
  static constexpr std::size_t kCapacity = Capacity;

  std::uint8_t length;
  char chars[Capacity];

  // Keeps the first Capacity bytes of `text` and drops the rest silently.
  void Store(std::string_view text) {
    const std::size_t kept = std::min(text.size(), Capacity);
    // An empty view may have no data at all, which memcpy may not be given.
    if (kept > 0) std::memcpy(chars, text.data(), kept);
    length = static_cast<std::uint8_t>(kept);
  }

  // A length byte above the capacity can only come from a damaged file; it
  // is read as the capacity so that no read leaves the slot.
  std::string_view Value() const { return {chars, std::min<std::size_t>(length, Capacity)}; }
};

struct TPhoneRecord {
  TextSlot<kPhoneCapacity> Phone;
  std::uint8_t Mobile;
  TextSlot<kNameCapacity> FirstName;
  TextSlot<kNameCapacity> Patronymic;
  TextSlot<kNameCapacity> Surname;
  TextSlot<kAddressCapacity> Address;

  // Any non-zero byte, including ones other than 1 from an older file,
  // marks a mobile phone.
  bool IsMobile() const { return Mobile != 0; }
  void SetMobile(bool mobile) { Mobile = mobile ? 1 : 0; }
};

static_assert(std::is_trivially_copyable_v<TPhoneRecord>);
static_assert(std::is_standard_layout_v<TPhoneRecord>);
static_assert(alignof(TPhoneRecord) == 1);
static_assert(sizeof(TPhoneRecord) == kRecordSize);
static_assert(offsetof(TPhoneRecord, Phone) == 0);
static_assert(offsetof(TPhoneRecord, Mobile) == 16);
static_assert(offsetof(TPhoneRecord, FirstName) == 17);
static_assert(offsetof(TPhoneRecord, Patronymic) == 38);
static_assert(offsetof(TPhoneRecord, Surname) == 59);
static_assert(offsetof(TPhoneRecord, Address) == 80);

}  // namespace phonebook
