#include "exchange/text_codec.h"

#include <gtest/gtest.h>

namespace exchange {
namespace {

TEST(TextCodecTest, EncodesToWindows1251WithAQuestionMarkForEachUnmappableCharacter) {
  const struct {
    QString text;
    std::string bytes;
  } cases[] = {
      {QStringLiteral("Иван Ёжиков"), "\xC8\xE2\xE0\xED \xA8\xE6\xE8\xEA\xEE\xE2"},
      {QStringLiteral("№ €"), "\xB9 \x88"},
      {QStringLiteral("a✓b"), "a?b"},
      {QStringLiteral("ë😀."), "??."},  // a character beyond the BMP is one "?"
      {QString(QChar(0x1A)) + QStringLiteral("✓"), "\x1A?"},  // a real SUB stays itself
      {QString(), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToWindows1251(c.text), c.bytes) << c.text.toStdString();
  }
}

// A look-up must not find "?" for a character the code page lacks.
TEST(TextCodecTest, ExactEncodingRefusesWhatTheCodePageCannotHold) {
  const struct {
    QString text;
    std::optional<std::string> bytes;
  } cases[] = {
      {QStringLiteral("8-(912)"), "8-(912)"},
      {QStringLiteral("Ёж?"), "\xA8\xE6?"},
      {QStringLiteral("8-(9✓"), std::nullopt},
      {QStringLiteral("😀"), std::nullopt},
      {QString(), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToWindows1251Exactly(c.text), c.bytes) << c.text.toStdString();
  }
}

TEST(TextCodecTest, DecodesEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const QString text = FromWindows1251(all);
  ASSERT_EQ(text.size(), 256);
  EXPECT_EQ(text.mid(0xC0, 4), QStringLiteral("АБВГ"));
  EXPECT_EQ(text.at(0xB8), QChar(u'ё'));
  // Every byte the code page defines comes back as itself.
  const std::string back = ToWindows1251(text);
  for (int b = 0; b < 256; ++b) {
    if (text.at(b) != QChar(0xFFFD)) {
      EXPECT_EQ(back[b], all[b]) << b;
    }
  }
}

}  // namespace
}  // namespace exchange
