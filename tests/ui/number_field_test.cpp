#include <gtest/gtest.h>

#include <QTest>

#include "ui/masked_number_edit.h"

namespace ui {
namespace {

std::string ToStd(const QString& text) { return text.toStdString(); }

class NumberFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    field_.show();
    field_.setFocus();
    field_.setCursorPosition(0);
  }

  void Type(const char* keys) { QTest::keyClicks(&field_, QString::fromLatin1(keys)); }

  MaskedNumberEdit field_;
};

TEST_F(NumberFieldTest, ValueHasASpaceInEveryEmptyDigitPosition) {
  const struct {
    const char* typed;
    const char* value;
  } cases[] = {
      {"", "8-(   )-   -  -  "},
      {"9123456789", "8-(912)-345-67-89"},
      {"91", "8-(91 )-   -  -  "},
      {"9)", "8-(9  )-   -  -  "},  // the next fixed character skips the gap
      {"9)5", "8-(9  )-5  -  -  "},
      {"912-34", "8-(912)-   -34-  "},          // past 912 the cursor waits before 345's group
      {"1-2", "8-(12 )-   -  -  "},             // "-" is not the next fixed character
      {"99999999999999", "8-(999)-999-99-99"},  // extra digits find no place
      {"8912", "8-(891)-2  -  -  "},            // a leading 8 is a digit, not the fixed 8
  };
  for (const auto& c : cases) {
    field_.ClearValue();
    field_.setCursorPosition(0);
    Type(c.typed);
    EXPECT_EQ(ToStd(field_.Value()), c.value) << "typed " << c.typed;
  }
}

TEST_F(NumberFieldTest, RefusesCharactersThatAreNeitherDigitsNorTheNextFixedOne) {
  Type("91");
  const QString before = field_.Value();
  const int cursor = field_.cursorPosition();
  // "(" is a fixed character behind the cursor, "-" one that is not next.
  for (const char* refused : {"a", "Z", " ", "-", "(", "+"}) {
    Type(refused);
    EXPECT_EQ(field_.Value(), before) << refused;
    EXPECT_EQ(field_.cursorPosition(), cursor) << refused;
  }
}

TEST_F(NumberFieldTest, SettingAStoredNumberFillsFromTheLeft) {
  const struct {
    const char* stored;
    const char* value;
    const char* shown;
  } cases[] = {
      {"8-(912)-345-67-", "8-(912)-345-67-  ", "8-(912)-345-67-__"},
      {"8-(9 2)-3 5-67-", "8-(9 2)-3 5-67-  ", "8-(9_2)-3_5-67-__"},
      {"8-(912)", "8-(912)-   -  -  ", "8-(912)-___-__-__"},
      {"8-(9a2)-345-67-", "8-(9 2)-345-67-  ", "8-(9_2)-345-67-__"},  // damaged: no shift
      {"", "8-(   )-   -  -  ", "8-(___)-___-__-__"},
  };
  for (const auto& c : cases) {
    field_.SetValue(QString::fromLatin1(c.stored));
    EXPECT_EQ(ToStd(field_.Value()), c.value) << c.stored;
    EXPECT_EQ(ToStd(field_.displayText()), c.shown) << c.stored;
  }
  field_.ClearValue();
  EXPECT_EQ(ToStd(field_.Value()), kBlankNumber);
}

}  // namespace
}  // namespace ui
