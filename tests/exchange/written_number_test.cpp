// Numbers as people write them: which are whole Russian numbers, which are
// digits only, and which are refused.
#include "exchange/written_number.h"

#include <gtest/gtest.h>

namespace exchange {
namespace {

using Kind = WrittenNumber::Kind;

TEST(WrittenNumberTest, ReadsAsTheNumberFieldWouldTakeIt) {
  const struct {
    const char* written;
    Kind kind;
    const char* text;  // for a whole number, the field's value
  } cases[] = {
      {"9123456789", Kind::kWhole, "8-(912)-345-67-89"},
      {"+7 (495) 111-22-33", Kind::kWhole, "8-(495)-111-22-33"},
      {"8 912 345 67 89", Kind::kWhole, "8-(912)-345-67-89"},
      {"8-(912)-345-67-", Kind::kWhole, "8-(912)-345-67-  "},
      // The program's own forms and an explicit +7 stand whatever the area code.
      {"8-(012)-345-67-89", Kind::kWhole, "8-(012)-345-67-89"},
      {"+7 012 345-67-89", Kind::kWhole, "8-(012)-345-67-89"},
      {"8 212 555 12 34", Kind::kWhole, "8-(212)-555-12-34"},
      // Ten digits whose area code no +7 number has: another country's,
      // digits only (which an import refuses and a paste types in).
      {"030 1234567", Kind::kDigits, "0301234567"},     // Berlin
      {"(212) 555-1234", Kind::kDigits, "2125551234"},  // New York
      {"1234567890", Kind::kDigits, "1234567890"},
      {"5551234567", Kind::kDigits, "5551234567"},
      {"+380 44 123 45 67", Kind::kRefused, ""},
      {"8 912 345 67 89 10", Kind::kRefused, ""},
      {"912\n3456789", Kind::kRefused, ""},
      {"123", Kind::kDigits, "123"},
      {"012345678", Kind::kDigits, "012345678"},
  };
  for (const auto& c : cases) {
    const WrittenNumber read = ReadWrittenNumber(QString::fromUtf8(c.written));
    EXPECT_EQ(read.kind, c.kind) << c.written;
    if (c.kind != Kind::kRefused) {
      EXPECT_EQ(read.text.toStdString(), c.text) << c.written;
    }
  }
}

}  // namespace
}  // namespace exchange
