#include "phonebook/phone_book.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace phonebook {

void TPhoneBook::Reserve(std::size_t extra) {
  const std::size_t needed = records_.size() + extra;
  if (needed <= records_.capacity()) return;
  constexpr std::size_t kMinHeadroom = 64;
  records_.reserve(needed + std::max(kMinHeadroom, needed / 8));
}

TPhoneRecord& TPhoneBook::Append() {
  Reserve(1);
  return records_.emplace_back(TPhoneRecord{});
}

std::size_t TPhoneBook::AppendMany(
    std::size_t count, const std::function<std::size_t(std::span<TPhoneRecord>)>& fill) {
  if (count > records_.max_size() - records_.size()) throw std::bad_alloc();
  Reserve(count);
  const std::size_t first = records_.size();
  records_.resize(first + count);
  std::size_t kept = 0;
  try {
    kept = std::min(count, fill(std::span(records_).subspan(first)));
  } catch (...) {
    records_.resize(first);
    throw;
  }
  records_.resize(first + kept);
  // Copy the numbers for the searches now, while the user waits anyway,
  // not at the first add.
  CopyNewPhones();
  return kept;
}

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

PhoneKey KeyOfSlot(const TextSlot<kPhoneCapacity>& slot) {
  PhoneKey raw;
  std::memcpy(&raw, &slot, kKeySize);
  const std::size_t length = slot.Value().size();
  return Or(And(raw, kValueMasks[length]), kLengthBytes[length]);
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

void TPhoneBook::CopyNewPhones() const {
  const std::size_t first = phones_.size();
  if (first == records_.size()) return;
  phones_.reserve(records_.capacity());
  phones_.resize(records_.size());
  for (std::size_t i = first; i < records_.size(); ++i) phones_[i] = KeyOfSlot(records_[i].Phone);
}

std::optional<std::size_t> TPhoneBook::FindPhone(std::string_view phone) const {
  if (phone.size() > kPhoneCapacity) return std::nullopt;
  CopyNewPhones();
  const PhoneKey wanted = Or(KeyOfValue(phone), kLengthBytes[phone.size()]);
  for (std::size_t i = 0; i < phones_.size(); ++i) {
    if (phones_[i] == wanted) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> TPhoneBook::FindPhoneStartingWith(std::string_view prefix) const {
  if (prefix.size() > kPhoneCapacity) return std::nullopt;
  CopyNewPhones();
  const PhoneKey wanted = KeyOfValue(prefix);
  const PhoneKey& mask = kValueMasks[prefix.size()];
  for (std::size_t i = 0; i < phones_.size(); ++i) {
    if (LengthOf(phones_[i]) >= prefix.size() && And(phones_[i], mask) == wanted) return i;
  }
  return std::nullopt;
}

void TPhoneBook::Clear() {
  decltype(records_)().swap(records_);
  decltype(phones_)().swap(phones_);
}

}  // namespace phonebook
