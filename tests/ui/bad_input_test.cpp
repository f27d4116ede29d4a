// Text a user may paste or type that the window was not made for: nothing
// crashes, and what is stored keeps to the slots.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "phonebook/full_number.h"
#include "support/entries.h"
#include "ui/window_fixture.h"

namespace ui::testing {
namespace {

using Answer = MessageBoxes::Answer;

// The 17 characters of the mask with a digit or a space in each digit place.
bool IsNumberValue(const QString& value) {
  const QString blank = QStringLiteral("8-(   )-   -  -  ");
  if (value.size() != blank.size()) return false;
  for (qsizetype i = 0; i < value.size(); ++i) {
    const bool digit_place = blank.at(i) == u' ';
    const QChar c = value.at(i);
    if (digit_place ? !(c == u' ' || (c >= u'0' && c <= u'9')) : c != blank.at(i)) return false;
  }
  return true;
}

// Every slot of the entry within its capacity with zero bytes behind its
// value, but for the spare bytes that keep the number's last two digits,
// and the mobile byte 0 or 1.
void ExpectWellFormed(const phonebook::TPhoneRecord& entry) {
  phonebook::TPhoneRecord plain = entry;
  auto check_slot = [](auto& slot, const char* name) {
    EXPECT_LE(slot.length, slot.kCapacity) << name;
    for (std::size_t i = slot.length; i < slot.kCapacity; ++i) slot.chars[i] = '\0';
  };
  check_slot(plain.Phone, "Phone");
  check_slot(plain.FirstName, "FirstName");
  check_slot(plain.Patronymic, "Patronymic");
  check_slot(plain.Surname, "Surname");
  check_slot(plain.Address, "Address");
  if (phonebook::KeepsFullNumber(entry)) {
    plain = phonebook::MakeEntry({.number = FullNumber(entry),
                                  .mobile = plain.Mobile != 0,
                                  .first_name = plain.FirstName.Value(),
                                  .patronymic = plain.Patronymic.Value(),
                                  .surname = plain.Surname.Value(),
                                  .address = plain.Address.Value()});
  }
  EXPECT_EQ(phonebook::testing::Bytes(plain), phonebook::testing::Bytes(entry));
  EXPECT_LE(entry.Mobile, 1);
}

using BadInputTest = WindowTest;

TEST_F(BadInputTest, PastedTextNeverBreaksTheNumberField) {
  OpenOn("");
  const QString pasted[] = {
      QStringLiteral("abc"),
      QStringLiteral("+7 (912) 345-67-89"),
      QStringLiteral("8 912 345 67 89"),
      QStringLiteral("8-(912)-345-67-89"),
      QString(10'000, u'9'),
      QStringLiteral("\t\n\x01\x7f"),
      QStringLiteral("Телефон ✓ 😀"),
  };
  for (const QString& text : pasted) {
    Number()->ClearValue();
    Number()->setFocus();
    Number()->setCursorPosition(0);
    QGuiApplication::clipboard()->setText(text);
    Number()->paste();
    const QString value = Number()->Value();
    EXPECT_TRUE(IsNumberValue(value)) << ToStd(text.left(40)) << " gave " << ToStd(value);
    if (text == QStringLiteral("8-(912)-345-67-89")) {
      EXPECT_EQ(ToStd(value), "8-(912)-345-67-89") << "a pasted number in the field's own form";
    }
  }
}

TEST_F(BadInputTest, HugeAndStrangeTextsAreStoredWithinTheirSlots) {
  OpenOn("");
  const QString texts[] = {
      QString(10'000, u'Щ'),
      QStringLiteral("\t\r\n\x01\x1b[31m"),
      QStringLiteral("😀✓ë€№"),
      QStringLiteral("😀").repeated(5000) + QStringLiteral("x"),
  };
  int added = 0;
  for (const QString& text : texts) {
    SCOPED_TRACE(ToStd(text.left(20)));
    // A failing row ends its own check only: the rows after it are checked too.
    [&] {
      Number()->setFocus();
      Number()->setCursorPosition(0);
      QTest::keyClicks(Number(),
                       QStringLiteral("900000%1").arg(added, 2, 10, QLatin1Char('0')) + "00");
      for (int n = 1; n <= 4; ++n) Edit(n)->setText(text);
      boxes_.answers = {Answer::Yes};
      QTest::mouseClick(AddButton(), Qt::LeftButton);
      ++added;
      ASSERT_EQ(PhoneBook.Count(), static_cast<std::size_t>(added)) << ToStd(text.left(20));
      ExpectWellFormed(PhoneBook.At(added - 1));
    }();
  }
  CloseWindow();
  EXPECT_EQ(std::filesystem::file_size(phonebook::kDataFileName), added * phonebook::kRecordSize);
}

}  // namespace
}  // namespace ui::testing
