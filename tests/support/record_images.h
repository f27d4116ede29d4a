// Hand-built 131-byte record images, written without the record type so
// that tests check its layout instead of restating it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace phonebook::testing {

// Appends one slot: the length byte, the value, then `filler` up to the
// capacity. A `length` other than the value's stands for a damaged byte.
inline void AppendSlot(std::string& image, std::string_view value, std::size_t capacity,
                       char filler = '\0', int length = -1) {
  image += static_cast<char>(length < 0 ? value.size() : static_cast<std::size_t>(length));
  image += value;
  image.append(capacity - value.size(), filler);
}

struct RecordFields {
  std::string_view phone{};
  std::uint8_t mobile = 0;
  std::string_view first_name{};
  std::string_view patronymic{};
  std::string_view surname{};
  std::string_view address{};
  char filler = '\0';  // the bytes behind each value
};

// A distinct stored number for each index below ten million.
inline std::string DistinctPhone(int i) {
  char phone[32];
  std::snprintf(phone, sizeof phone, "8-(9%02d)-%03d-%02d-", i % 100, i / 10000 % 1000,
                i / 100 % 100);
  return phone;
}

inline std::string RecordImage(const RecordFields& f) {
  std::string image;
  AppendSlot(image, f.phone, 15, f.filler);
  image += static_cast<char>(f.mobile);
  AppendSlot(image, f.first_name, 20, f.filler);
  AppendSlot(image, f.patronymic, 20, f.filler);
  AppendSlot(image, f.surname, 20, f.filler);
  AppendSlot(image, f.address, 50, f.filler);
  return image;
}

}  // namespace phonebook::testing
