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
      {"00 44 20 7946 0018", Kind::kRefused, ""},
      // After +7, 00 7, or a 7 or 8 standing apart: exactly ten digits, and
      // no digit of the prefix taken as one of them.
      {"8 912 345 67 89 10", Kind::kTooLong, "912345678910"},
      {"+7 916 123-45-6", Kind::kTooShort, "916123456"},
      {"tel:+7916777665", Kind::kTooShort, "916777665"},
      {"+7 (4012) 55-66-7", Kind::kTooShort, "401255667"},
      {"8 916 123-45-6", Kind::kTooShort, "916123456"},
      {"7 916 123-45-6", Kind::kTooShort, "916123456"},
      {"+7 495 12345", Kind::kTooShort, "49512345"},
      {"+7 916 123-45-67-8", Kind::kTooLong, "91612345678"},
      {"00 7 916 123-45-67", Kind::kWhole, "8-(916)-123-45-67"},
      {"007 495 111 22 33", Kind::kWhole, "8-(495)-111-22-33"},
      {"00 7 916 123-45", Kind::kTooShort, "91612345"},
      {"8 (4012) 55-66-77", Kind::kWhole, "8-(401)-255-66-77"},
      {"+7 (34365) 2-11-22", Kind::kWhole, "8-(343)-652-11-22"},
      {"8 800 555-35-35", Kind::kWhole, "8-(800)-555-35-35"},
      {"79161234567", Kind::kWhole, "8-(916)-123-45-67"},
      {"912\n3456789", Kind::kRefused, ""},
      {"123", Kind::kDigits, "123"},
      {"012345678", Kind::kDigits, "012345678"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const WrittenNumber read = ReadWrittenNumber(QString::fromUtf8(c.written));
    EXPECT_EQ(read.kind, c.kind);
    if (c.kind != Kind::kRefused) {
      EXPECT_EQ(read.text.toStdString(), c.text);
    }
  }
}

}  // namespace
}  // namespace exchange
