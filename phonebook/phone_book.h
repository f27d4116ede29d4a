// The phone book: every entry of the run, in memory, in a fixed order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "phonebook/book_storage.h"
#include "phonebook/phone_index.h"
#include "phonebook/phone_record.h"

namespace phonebook {

// Entries in the book's own storage: a bulk of new entries made there (an
// import's) can become the book's without a copy.
using BookRecords = std::vector<TPhoneRecord, BookAllocator<TPhoneRecord>>;

// Entries in the order of the data file, then in the order they were added.
// Entries are never changed, removed or reordered once they are in.
class TPhoneBook {
 public:
  // `sorting` says how the look-ups by number are made ready (see
  // PhoneIndex); the default suits every book.
  explicit TPhoneBook(PhoneSorting sorting = {}) : phones_(sorting) {}

  std::size_t Count() const { return records_->size(); }
  bool Empty() const { return records_->empty(); }

  // Throws std::out_of_range for an index not below Count().
  const TPhoneRecord& At(std::size_t index) const { return records_->at(index); }

  // The entries where they are now: for this thread, until the book grows.
  std::span<const TPhoneRecord> Records() const { return *records_; }

  // The entries as they are now, for another thread to read while the book
  // goes on: they stay where they are, and as they are, while the hold
  // lives. An append that needs more room moves the book's own entries
  // elsewhere and leaves these to the hold; those behind them are never
  // touched.
  class Held {
   public:
    std::span<const TPhoneRecord> Records() const { return records_; }

   private:
    friend class TPhoneBook;
    Held(std::shared_ptr<const BookRecords> storage, std::span<const TPhoneRecord> records)
        : storage_(std::move(storage)), records_(records) {}
    std::shared_ptr<const BookRecords> storage_;
    std::span<const TPhoneRecord> records_;
  };
  Held Hold() const { return Held(records_, *records_); }

  // Appends a copy of `entry`. Throws std::bad_alloc when there is no room.
  void Append(const TPhoneRecord& entry);

  // Appends up to `count` entries in one step, for a bulk reader such as the
  // load: `fill` gets their storage, uninitialised, writes their bytes and
  // returns how many of them, from the first, it filled; only those are
  // kept. Throws std::bad_alloc when there is no room for `count` more; if
  // `fill` throws, nothing is appended. Returns the number kept.
  std::size_t AppendMany(std::size_t count,
                         const std::function<std::size_t(std::span<TPhoneRecord>)>& fill);

  // Appends all of `entries`, leaving it empty: an empty book takes their
  // storage as its own, a book with entries copies them and lets theirs go.
  // Throws std::bad_alloc when there is no room (only where it copies).
  void AppendAll(BookRecords&& entries);

  // The index of the first entry whose stored phone number is `phone`, byte
  // for byte and of the same length.
  std::optional<std::size_t> FindPhone(std::string_view phone) const { return phones_.Find(phone); }

  // The index of the first entry whose stored phone number begins with
  // `prefix`.
  std::optional<std::size_t> FindPhoneStartingWith(std::string_view prefix) const {
    return phones_.FindStartingWith(prefix);
  }

  // From now on the searches by number are made ready off this thread,
  // for the book as it is and as it grows: a few binary searches instead of
  // a pass over every number (see PhoneIndex).
  void SortInBackground() { phones_.SortInBackground(); }
  // Waits until they are ready for every entry in the book.
  void WaitUntilSorted() { phones_.WaitUntilSorted(); }
  // How many of the first entries the sorted look-ups cover now.
  std::size_t SortedCount() const { return phones_.SortedCount(); }
  // Whether the sorted look-ups have caught up with the book: a look-up by
  // number is a few binary searches and a pass over less than a batch.
  bool LookUpsReady() const { return phones_.Ready(); }
  // Calls `told`, on another thread, each time the sorting has done all it
  // was given: LookUpsReady may then be true (see PhoneIndex).
  std::uint64_t TellWhenSorted(std::function<void()> told) const {
    return phones_.TellWhenSorted(std::move(told));
  }
  void StopTelling(std::uint64_t telling) const { phones_.StopTelling(telling); }
  // FindPhone as it answers now, for another thread to use while the book
  // does not grow.
  PhoneIndex::Frozen FrozenLookUps() const { return phones_.Freeze(); }

  // Makes room for `extra` more entries, with headroom so that the next
  // few hundred adds do not move the whole book: until then appends need
  // no memory. Throws std::bad_alloc when there is no room.
  void Reserve(std::size_t extra);

  // Empties the book and gives its memory back.
  void Clear();

 private:
  // Shared with the holds only. The book's own thread alone makes holds, so
  // storage counted once is the book's alone: room is made there; else the
  // entries are copied to new storage and the holds keep the old.
  std::shared_ptr<BookRecords> records_ = std::make_shared<BookRecords>();
  // The look-ups by number over records_, told of every append; entries
  // never change once in, so it never goes stale.
  PhoneIndex phones_;
};

}  // namespace phonebook
