// A set of stored phone numbers: "is this number held?", answered the one
// way for the data file, the import and whatever else meets numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "phonebook/phone_index.h"
#include "phonebook/phone_record.h"

namespace phonebook {

// Numbers are held by their stored form, byte for byte and of the same
// length, as the picker lists them and the duplicate rule compares them.
// An open hash table of the numbers' keys, at most three quarters full.
class PhoneSet {
 public:
  PhoneSet() = default;
  // Room for `count` numbers, made at once.
  explicit PhoneSet(std::size_t count) { Reserve(count); }

  bool Contains(const TPhoneRecord& entry) const { return Contains(PhoneKeyOf(entry.Phone)); }
  bool Contains(std::string_view phone) const;

  // Adds the number; false when it was held already.
  bool Insert(const TPhoneRecord& entry) { return Insert(PhoneKeyOf(entry.Phone)); }
  bool Insert(std::string_view phone);

  // Adds the number with `value` (an entry's place, say) where it is new,
  // and gives nothing; else gives the value it was added with. A set takes
  // its numbers either this way or by Insert, not both.
  std::optional<std::uint32_t> InsertOrValue(const TPhoneRecord& entry, std::uint32_t value);

  std::size_t Size() const { return size_; }

  // Tells the set that `entry`'s number is looked for or added soon, so
  // that its slot is fetched from memory meanwhile. A large set is looked
  // in at random places, each a wait for memory: a pass that tells it of
  // the numbers a few entries ahead (kAhead) waits for several at once.
  void Prefetch(const TPhoneRecord& entry) const { Prefetch(PhoneKeyOf(entry.Phone)); }
  static constexpr std::size_t kAhead = 16;

  // Adds numbers given one by one, each kAhead behind, its slot fetched
  // meanwhile; all are added once it is gone. For a set filled from a
  // stream of numbers, with room for them made first.
  class Filler {
   public:
    explicit Filler(PhoneSet& set) : set_(set) {}
    ~Filler();
    Filler(const Filler&) = delete;
    Filler& operator=(const Filler&) = delete;
    void Add(std::string_view phone);

   private:
    PhoneSet& set_;
    PhoneKey pending_[kAhead];
    std::size_t added_ = 0;
  };

  // Marks a number of the set as met: true the first time it is, false
  // when it was met before or is not in the set. The marks are for a set
  // made whole first: one that grows forgets them.
  bool Tick(const TPhoneRecord& entry);
  // How many of its numbers were met.
  std::size_t Ticked() const { return ticked_; }

  // Makes room for `count` numbers in all.
  void Reserve(std::size_t count);

 private:
  bool Contains(const PhoneKey& key) const;
  void Prefetch(const PhoneKey& key) const;
  std::size_t HomeOf(const PhoneKey& key) const;
  bool Insert(const PhoneKey& key);
  std::size_t SlotOf(const PhoneKey& key) const;
  void Grow();

  std::vector<PhoneKey> slots_;        // a free one holds kFree
  std::vector<std::uint32_t> values_;  // each slot's, where InsertOrValue is used
  std::vector<bool> ticks_;            // each slot's, once Tick is used
  std::size_t size_ = 0;
  std::size_t ticked_ = 0;
};

}  // namespace phonebook
