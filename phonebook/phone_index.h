// A compact copy of the phone slots of a run of entries, for the searches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "phonebook/book_storage.h"
#include "phonebook/phone_record.h"

namespace phonebook {

// A phone slot as the searches compare it: the length byte cut to the
// capacity, the value, and zero bytes behind it, in two words so that a
// comparison is two loads.
struct PhoneKey {
  std::uint64_t word[2];
  auto operator<=>(const PhoneKey&) const = default;
};
static_assert(sizeof(PhoneKey) == sizeof(TextSlot<kPhoneCapacity>));

// The key of a stored phone number: equal keys, equal numbers.
PhoneKey PhoneKeyOf(const TextSlot<kPhoneCapacity>& slot);

// The phone numbers of entries 0, 1, 2, ... in the order they were added:
// 16 bytes an entry instead of 131, so that a search walks an eighth of the
// memory. Holds copies: it knows nothing of where the entries live, and an
// entry's number must not change once it is added here.
class PhoneIndex {
 public:
  // Adds the numbers of `entries`, which come next in the order.
  void Add(std::span<const TPhoneRecord> entries);

  // Makes room for `count` numbers in all, without using it yet.
  void Reserve(std::size_t count) { keys_.reserve(count); }

  std::size_t Count() const { return keys_.size(); }

  // The first entry whose number is `phone`, byte for byte and of the same
  // length.
  std::optional<std::size_t> Find(std::string_view phone) const;

  // The first entry whose number begins with `prefix`.
  std::optional<std::size_t> FindStartingWith(std::string_view prefix) const;

  // Empties the index and gives its memory back.
  void Clear();

 private:
  std::vector<PhoneKey, BookAllocator<PhoneKey>> keys_;
};

}  // namespace phonebook
