#include "phonebook/full_number.h"

#include <array>
#include <cstdint>
#include <optional>

namespace phonebook {
namespace {

// The four spare bytes at the end of a text slot: a marker, the two
// characters packed into one byte, and a 16-bit check that binds them to
// this entry's Phone slot and to the slot they are in. Random garbage
// behind a value passes all three about once in 3·10^7 slots, a copy of
// another entry's spare bytes once in 6·10^4.
constexpr std::size_t kSpareBytes = 4;
constexpr unsigned char kMarker = 0xB9;  // "№" in Windows-1251
constexpr int kPositions = 11;           // a digit 0-9, or 10 for a space

std::optional<int> PositionOf(char c) {
  if (c == ' ') return 10;
  if (c >= '0' && c <= '9') return c - '0';
  return std::nullopt;
}

char CharOf(int position) { return position == 10 ? ' ' : static_cast<char>('0' + position); }

// FNV-1a over the Phone slot's 16 bytes, the slot's place and the packed
// byte, folded to 16 bits.
std::uint16_t CheckOf(const TPhoneRecord& entry, std::size_t slot, unsigned char packed) {
  std::uint32_t hash = 2166136261u;
  const auto take = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 16777619u;
  };
  take(entry.Phone.length);
  for (const char c : entry.Phone.chars) take(static_cast<unsigned char>(c));
  take(static_cast<unsigned char>(slot));
  take(packed);
  return static_cast<std::uint16_t>(hash ^ (hash >> 16));
}

// The slots that may hold the spare bytes, in the order they are tried:
// an address is the text most often short of its capacity.
template <class Record, class Each>
void ForEachSlot(Record& entry, Each each) {
  each(std::size_t{0}, entry.Address);
  each(std::size_t{1}, entry.Surname);
  each(std::size_t{2}, entry.Patronymic);
  each(std::size_t{3}, entry.FirstName);
}

template <class Slot>
bool HasRoom(const Slot& slot) {
  return slot.length <= Slot::kCapacity - kSpareBytes;
}

// The two characters a slot's spare bytes keep for `entry`, if they do.
template <class Slot>
std::optional<std::array<char, 2>> KeptIn(const TPhoneRecord& entry, std::size_t place,
                                          const Slot& slot) {
  if (!HasRoom(slot)) return std::nullopt;
  const auto* spare =
      reinterpret_cast<const unsigned char*>(slot.chars + Slot::kCapacity - kSpareBytes);
  if (spare[0] != kMarker || spare[1] >= kPositions * kPositions) return std::nullopt;
  const std::uint16_t check = static_cast<std::uint16_t>(spare[2] | spare[3] << 8);
  if (check != CheckOf(entry, place, spare[1])) return std::nullopt;
  return std::array<char, 2>{CharOf(spare[1] / kPositions), CharOf(spare[1] % kPositions)};
}

std::optional<std::array<char, 2>> KeptDigits(const TPhoneRecord& entry) {
  // Only a whole stored form has two characters behind it.
  if (entry.Phone.length != kPhoneCapacity) return std::nullopt;
  std::optional<std::array<char, 2>> kept;
  ForEachSlot(entry, [&](std::size_t place, const auto& slot) {
    if (!kept) kept = KeptIn(entry, place, slot);
  });
  return kept;
}

// Stores `number` in `entry`, whose texts are already in their slots: a
// text stored later could cover the spare bytes.
void StoreFullNumber(TPhoneRecord& entry, std::string_view number) {
  entry.Phone.Store(number);
  if (number.size() != kFullNumberLength) return;
  const auto first = PositionOf(number[kPhoneCapacity]);
  const auto second = PositionOf(number[kPhoneCapacity + 1]);
  // Nothing typed there: the entry is as an older copy would make it.
  if (!first || !second || number.ends_with("  ")) return;
  const auto packed = static_cast<unsigned char>(*first * kPositions + *second);
  bool kept = false;
  ForEachSlot(entry, [&](std::size_t place, auto& slot) {
    if (kept || !HasRoom(slot)) return;
    auto* spare = reinterpret_cast<unsigned char*>(slot.chars + slot.kCapacity - kSpareBytes);
    const std::uint16_t check = CheckOf(entry, place, packed);
    spare[0] = kMarker;
    spare[1] = packed;
    spare[2] = static_cast<unsigned char>(check & 0xFF);
    spare[3] = static_cast<unsigned char>(check >> 8);
    kept = true;
  });
}

}  // namespace

TPhoneRecord MakeEntry(const EntryFields& fields) {
  TPhoneRecord entry{};
  entry.SetMobile(fields.mobile);
  entry.FirstName.Store(fields.first_name);
  entry.Patronymic.Store(fields.patronymic);
  entry.Surname.Store(fields.surname);
  entry.Address.Store(fields.address);
  StoreFullNumber(entry, fields.number);
  return entry;
}

std::string FullNumber(const TPhoneRecord& entry) {
  std::string number(entry.Phone.Value());
  if (const auto kept = KeptDigits(entry)) number.append(kept->data(), kept->size());
  return number;
}

bool KeepsFullNumber(const TPhoneRecord& entry) { return KeptDigits(entry).has_value(); }

std::optional<std::array<char, 2>> KeptLastTwo(const TPhoneRecord& entry) {
  return KeptDigits(entry);
}

}  // namespace phonebook
