#include "phonebook/phone_book.h"

#include <algorithm>
#include <cstring>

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

std::optional<std::size_t> TPhoneBook::FindPhone(std::string_view phone) const {
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (records_[i].Phone.Value() == phone) return i;
  }
  return std::nullopt;
}

void TPhoneBook::Clear() {
  decltype(records_)().swap(records_);
  load_error_.reset();
}

}  // namespace phonebook
