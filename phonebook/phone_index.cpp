#include "phonebook/phone_index.h"

#include <array>
#include <cstring>

namespace phonebook {

namespace {

constexpr std::size_t kKeySize = sizeof(PhoneKey);

PhoneKey KeyFromBytes(const unsigned char (&bytes)[kKeySize]) {
  PhoneKey key;
  std::memcpy(&key, bytes, kKeySize);
  return key;
}

// For each length n: ones over the first n value bytes, behind the length byte.
const auto kValueMasks = [] {
  std::array<PhoneKey, kPhoneCapacity + 1> masks;
  for (std::size_t n = 0; n < masks.size(); ++n) {
    unsigned char bytes[kKeySize] = {};
    std::memset(bytes + 1, 0xFF, n);
    masks[n] = KeyFromBytes(bytes);
  }
  return masks;
}();

// For each length n: a key holding only the length byte n.
const auto kLengthBytes = [] {
  std::array<PhoneKey, kPhoneCapacity + 1> keys;
  for (std::size_t n = 0; n < keys.size(); ++n) {
    unsigned char bytes[kKeySize] = {static_cast<unsigned char>(n)};
    keys[n] = KeyFromBytes(bytes);
  }
  return keys;
}();

PhoneKey And(PhoneKey a, const PhoneKey& b) {
  a.word[0] &= b.word[0];
  a.word[1] &= b.word[1];
  return a;
}

PhoneKey Or(PhoneKey a, const PhoneKey& b) {
  a.word[0] |= b.word[0];
  a.word[1] |= b.word[1];
  return a;
}

// `text` behind a zero length byte; `text` has at most the capacity.
PhoneKey KeyOfValue(std::string_view text) {
  unsigned char bytes[kKeySize] = {};
  std::memcpy(bytes + 1, text.data(), text.size());
  return KeyFromBytes(bytes);
}

unsigned char LengthOf(const PhoneKey& key) {
  return reinterpret_cast<const unsigned char*>(&key)[0];
}

}  // namespace

PhoneKey PhoneKeyOf(const TextSlot<kPhoneCapacity>& slot) {
  PhoneKey raw;
  std::memcpy(&raw, &slot, kKeySize);
  const std::size_t length = slot.Value().size();
  return Or(And(raw, kValueMasks[length]), kLengthBytes[length]);
}

void PhoneIndex::Add(std::span<const TPhoneRecord> entries) {
  const std::size_t first = keys_.size();
  keys_.resize(first + entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keys_[first + i] = PhoneKeyOf(entries[i].Phone);
}

std::optional<std::size_t> PhoneIndex::Find(std::string_view phone) const {
  if (phone.size() > kPhoneCapacity) return std::nullopt;
  const PhoneKey wanted = Or(KeyOfValue(phone), kLengthBytes[phone.size()]);
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == wanted) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> PhoneIndex::FindStartingWith(std::string_view prefix) const {
  if (prefix.size() > kPhoneCapacity) return std::nullopt;
  const PhoneKey wanted = KeyOfValue(prefix);
  const PhoneKey& mask = kValueMasks[prefix.size()];
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (LengthOf(keys_[i]) >= prefix.size() && And(keys_[i], mask) == wanted) return i;
  }
  return std::nullopt;
}

void PhoneIndex::Clear() { decltype(keys_)().swap(keys_); }

}  // namespace phonebook
