// The phone book: every entry of the run, in memory, in a fixed order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "phonebook/phone_record.h"

namespace phonebook {

// A phone slot as the searches compare it: the length byte cut to the
// capacity, the value, and zero bytes behind it, in two words so that a
// comparison is two loads.
struct PhoneKey {
  std::uint64_t word[2];
  bool operator==(const PhoneKey&) const = default;
};
static_assert(sizeof(PhoneKey) == sizeof(TextSlot<kPhoneCapacity>));

// Entries in the order of the data file, then in the order they were added.
// Entries are never changed, removed or reordered once they are in.
class TPhoneBook {
 public:
  std::size_t Count() const { return records_.size(); }
  bool Empty() const { return records_.empty(); }

  // Throws std::out_of_range for an index not below Count().
  const TPhoneRecord& At(std::size_t index) const { return records_.at(index); }

  std::span<const TPhoneRecord> Records() const { return records_; }

  // Appends a zero-filled entry and hands it out to be filled. The reference
  // is valid until the next Append.
  TPhoneRecord& Append();

  // Appends up to `count` entries in one step, for a bulk reader such as the
  // load: `fill` gets their storage, uninitialised, writes their bytes and
  // returns how many of them, from the first, it filled; only those are
  // kept. Throws std::bad_alloc when there is no room for `count` more; if
  // `fill` throws, nothing is appended. Returns the number kept.
  std::size_t AppendMany(std::size_t count,
                         const std::function<std::size_t(std::span<TPhoneRecord>)>& fill);

  // The two searches below read a compact copy of every entry's phone slot
  // instead of the entries themselves. An entry's number is copied the first
  // time a search runs after its Append, and must not change after that.

  // The index of the first entry whose stored phone number is `phone`, byte
  // for byte and of the same length.
  std::optional<std::size_t> FindPhone(std::string_view phone) const;

  // The index of the first entry whose stored phone number begins with
  // `prefix`.
  std::optional<std::size_t> FindPhoneStartingWith(std::string_view prefix) const;

  // Empties the book and gives its memory back.
  void Clear();

 private:
  // Leaves new elements uninitialised on resize, so the load can read the
  // file straight into storage without first zeroing 131 bytes per entry.
  template <class T>
  struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
      using other = UninitializedAllocator<U>;
    };
    using std::allocator<T>::allocator;
    template <class U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  };

  // Copies the numbers of entries appended since the last call.
  void CopyNewPhones() const;

  // Makes room for `extra` more entries, with headroom so that the next
  // few hundred adds do not move the whole book.
  void Reserve(std::size_t extra);

  std::vector<TPhoneRecord, UninitializedAllocator<TPhoneRecord>> records_;
  mutable std::vector<PhoneKey, UninitializedAllocator<PhoneKey>> phones_;
};

}  // namespace phonebook
