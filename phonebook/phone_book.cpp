/*
 * Grows the entry storage and keeps the number index in step with it. Each append makes room
 * first, writes behind the existing entries, and only then passes the longer span to phones_.
 * Storage is replaced inside WhileMoving because the index's sorting thread reads the same
 * entries.
 */
#include "phonebook/phone_book.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace phonebook {

void TPhoneBook::Reserve(std::size_t extra) {
  const std::size_t needed = records_->size() + extra;
  if (needed <= records_->capacity()) return;
  constexpr std::size_t kMinHeadroom = 64;
  // With 1000 entries in full storage, one more gives needed 1001 and room 1001 + 125 = 1126.
  const std::size_t room = needed + std::max(kMinHeadroom, needed / 8);
  phones_.WhileMoving([&] {
    if (records_.use_count() > 1) {
      // Held: copied to new storage, the hold keeping the old as it is.
      auto moved = std::make_shared<BookRecords>();
      moved->reserve(room);
      moved->assign(records_->begin(), records_->end());
      records_ = std::move(moved);
    } else {
      records_->reserve(room);
    }
    return std::span<const TPhoneRecord>(*records_);
  });
}

void TPhoneBook::Append(const TPhoneRecord& entry) {
  Reserve(1);
  records_->push_back(entry);
  phones_.Update(*records_);
}

std::size_t TPhoneBook::AppendMany(
    std::size_t count, const std::function<std::size_t(std::span<TPhoneRecord>)>& fill) {
  // Subtracting keeps the check, and then Reserve's sum, from overflowing.
  if (count > records_->max_size() - records_->size()) throw std::bad_alloc();
  Reserve(count);
  const std::size_t first = records_->size();
  records_->resize(first + count);
  std::size_t kept = 0;
  try {
    kept = std::min(count, fill(std::span(*records_).subspan(first)));
  } catch (...) {
    // Shrinking leaves the capacity, so the room made stays for later appends.
    records_->resize(first);
    throw;
  }
  records_->resize(first + kept);
  // Told after the trim, so the index never covers entries `fill` left unwritten.
  phones_.Update(*records_);
  return kept;
}

void TPhoneBook::AppendAll(BookRecords&& entries) {
  if (records_->empty()) {
    phones_.WhileMoving([&] {
      records_ = std::make_shared<BookRecords>(std::move(entries));
      return std::span<const TPhoneRecord>(*records_);
    });
    phones_.Update(*records_);
  } else {
    AppendMany(entries.size(), [&entries](std::span<TPhoneRecord> room) {
      std::copy(entries.begin(), entries.end(), room.begin());
      return entries.size();
    });
  }
  BookRecords().swap(entries);
}

void TPhoneBook::Clear() {
  // Stops the sorting thread before the storage it reads can be freed.
  phones_.Clear();
  records_ = std::make_shared<BookRecords>();
}

}  // namespace phonebook
