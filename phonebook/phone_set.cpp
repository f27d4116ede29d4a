/*
 * Holds numbers as 16-byte keys in one flat table, probed slot by slot from a place the key's hash
 * gives. Values and met marks lie in vectors of their own under the same slot index, so a rehash
 * has to carry them along or drop them. No key is ever taken out singly, which is why a probe may
 * stop at the first free slot.
 */
#include "phonebook/phone_set.h"

#include <algorithm>
#include <optional>

namespace phonebook {
namespace {

// No stored number's key: its length byte is above the capacity.
constexpr PhoneKey kFree = {{~std::uint64_t{0}, ~std::uint64_t{0}}};

std::uint64_t HashOf(const PhoneKey& key) {
  std::uint64_t hash = key.word[0] * 0x9E3779B97F4A7C15ull ^ key.word[1] * 0xC2B2AE3D27D4EB4Full;
  return hash ^ (hash >> 31);
}

// The key of `phone`, a stored form; nothing for a text no slot holds.
std::optional<PhoneKey> KeyOfText(std::string_view phone) {
  // Store would cut a longer text silently, and 16 characters would then match a held number equal
  // to their first 15.
  if (phone.size() > kPhoneCapacity) return std::nullopt;
  TextSlot<kPhoneCapacity> slot{};
  slot.Store(phone);
  return PhoneKeyOf(slot);
}

}  // namespace

bool PhoneSet::Contains(std::string_view phone) const {
  const auto key = KeyOfText(phone);
  return key && Contains(*key);
}

bool PhoneSet::Insert(std::string_view phone) {
  const auto key = KeyOfText(phone);
  // False also for a text too long for a slot, which is not added.
  return key && Insert(*key);
}

void PhoneSet::Reserve(std::size_t count) {
  // Of any size, not only a power of two: a set made for a million
  // numbers takes 21 MB, not 32.
  const std::size_t wanted = std::max<std::size_t>(16, count + count / 3 + 1);
  // The table never shrinks. A count of 12 asks for 17 slots, so the twelfth insert tests 48 > 51
  // and does not grow.
  if (wanted <= slots_.size()) return;
  std::vector<PhoneKey> old = std::move(slots_);
  std::vector<std::uint32_t> old_values = std::move(values_);
  slots_.assign(wanted, kFree);
  if (!old_values.empty()) values_.assign(wanted, 0);
  // Marks go by slot, and the loop below gives the numbers new slots.
  ticks_.clear();
  ticked_ = 0;
  size_ = 0;
  for (std::size_t i = 0; i < old.size(); ++i) {
    if (old[i] == kFree) continue;
    const std::size_t slot = SlotOf(old[i]);
    slots_[slot] = old[i];
    if (!old_values.empty()) values_[slot] = old_values[i];
    ++size_;
  }
}

void PhoneSet::Grow() { Reserve(std::max(size_ + 1, size_ * 2)); }

std::size_t PhoneSet::HomeOf(const PhoneKey& key) const {
  // The hash's high bits scaled to the table's size.
  __extension__ using Wide = unsigned __int128;
  // Falls in [0, size) for any size without a division: a hash of 2^63 over 16 slots gives 8.
  return static_cast<std::size_t>((static_cast<Wide>(HashOf(key)) * slots_.size()) >> 64);
}

void PhoneSet::Prefetch(const PhoneKey& key) const {
  if (!slots_.empty()) __builtin_prefetch(&slots_[HomeOf(key)]);
}

std::size_t PhoneSet::SlotOf(const PhoneKey& key) const {
  const std::size_t count = slots_.size();
  std::size_t slot = HomeOf(key);
  // Ends because inserts leave a quarter of the slots free; callers rule out a table with no
  // slots.
  while (slots_[slot] != kFree && slots_[slot] != key) {
    if (++slot == count) slot = 0;
  }
  return slot;
}

bool PhoneSet::Tick(const TPhoneRecord& entry) {
  if (slots_.empty()) return false;
  const std::size_t slot = SlotOf(PhoneKeyOf(entry.Phone));
  if (slots_[slot] == kFree) return false;
  if (ticks_.empty()) ticks_.assign(slots_.size(), false);
  if (ticks_[slot]) return false;
  ticks_[slot] = true;
  ++ticked_;
  return true;
}

bool PhoneSet::Contains(const PhoneKey& key) const {
  return !slots_.empty() && slots_[SlotOf(key)] == key;
}

std::optional<std::uint32_t> PhoneSet::InsertOrValue(const TPhoneRecord& entry,
                                                     std::uint32_t value) {
  const PhoneKey key = PhoneKeyOf(entry.Phone);
  if ((size_ + 1) * 4 > slots_.size() * 3) Grow();
  // True on first use, when the table has slots but no values yet.
  if (values_.size() != slots_.size()) values_.resize(slots_.size());
  const std::size_t slot = SlotOf(key);
  if (slots_[slot] == key) return values_[slot];
  slots_[slot] = key;
  values_[slot] = value;
  ++size_;
  return std::nullopt;
}

bool PhoneSet::Insert(const PhoneKey& key) {
  if ((size_ + 1) * 4 > slots_.size() * 3) Grow();
  // Taken only after Grow, which replaces the slots and would leave the reference dangling.
  PhoneKey& slot = slots_[SlotOf(key)];
  if (slot == key) return false;
  slot = key;
  ++size_;
  return true;
}

void PhoneSet::Filler::Add(std::string_view phone) {
  const auto key = KeyOfText(phone);
  if (!key) return;
  PhoneKey& pending = pending_[added_++ % kAhead];
  // From the seventeenth call on, this place holds the number given 16 calls before, which must go
  // in before it is overwritten.
  if (added_ > kAhead) set_.Insert(pending);
  pending = *key;
  set_.Prefetch(pending);
}

PhoneSet::Filler::~Filler() {
  // After 20 calls, numbers 0 to 3 are in the set and 4 to 19 still wait; they go in oldest first.
  for (std::size_t i = added_ > kAhead ? added_ - kAhead : 0; i < added_; ++i) {
    set_.Insert(pending_[i % kAhead]);
  }
}

}  // namespace phonebook
