// Choosing stored entries in the phone picker, by list and by typing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "support/record_images.h"
#include "ui/window_fixture.h"

namespace ui::testing {
namespace {

using phonebook::testing::RecordImage;

// What the six fields show.
struct Shown {
  std::string number, mobile, first, patronymic, surname, address;
  bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& s, std::ostream* os) {
  *os << '[' << s.number << "|" << s.mobile << "|" << s.first << "|" << s.patronymic << "|"
      << s.surname << "|" << s.address << ']';
}

class PickerTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    OpenOn(RecordImage({.phone = "8-(912)-345-67-", .mobile = 0, .first_name = "Ivan"}) +
           RecordImage({.phone = "8-(495)-000-11-",
                        .mobile = 2,
                        .first_name = "\xCF\xB8\xF2\xF0",  // "Пётр"
                        .patronymic = "Petrovich",
                        .surname = "Sidorov",
                        .address = "Moscow"}) +
           RecordImage({.phone = "8-(912)-999-00-", .mobile = 1, .first_name = "Anna"}));
  }

  void Choose(int row) {
    Picker()->setCurrentIndex(row);
    emit Picker()->activated(row);
  }

  Shown Fields() {
    return {ToStd(Number()->Value()), ToStd(Mobile()->currentText()), ToStd(Edit(1)->text()),
            ToStd(Edit(2)->text()),   ToStd(Edit(3)->text()),         ToStd(Edit(4)->text())};
  }
};

const Shown kSecond = {"8-(495)-000-11-  ", "Да", "Пётр", "Petrovich", "Sidorov", "Moscow"};

TEST_F(PickerTest, ChoosingAnEntryShowsItInEveryField) {
  Choose(1);
  EXPECT_EQ(Fields(), kSecond);
  EXPECT_EQ(Number()->displayText(), QStringLiteral("8-(495)-000-11-__"));
  EXPECT_EQ(Mobile()->currentIndex(), 0);

  // Edited fields show the stored entry again when it is chosen again.
  Number()->ClearValue();
  Mobile()->setCurrentIndex(1);
  for (int n = 1; n <= 4; ++n) Edit(n)->setText(QStringLiteral("changed"));
  Choose(1);
  EXPECT_EQ(Fields(), kSecond);
  EXPECT_EQ(PhoneBook.At(1).FirstName.Value(), "\xCF\xB8\xF2\xF0");  // the entry is untouched
}

TEST_F(PickerTest, MobileByteOfZeroShowsNo) {
  Choose(0);
  EXPECT_EQ(ToStd(Mobile()->currentText()), "Нет");
  Choose(2);
  EXPECT_EQ(ToStd(Mobile()->currentText()), "Да");
}

TEST_F(PickerTest, TypingCompletesToTheFirstMatchAndShowsIt) {
  QSignalSpy changes(Picker(), &AutoCompleteComboBox::Changed);
  Picker()->setFocus();
  TypeIntoPicker(QStringLiteral("8-(4"));
  EXPECT_EQ(Picker()->currentIndex(), 1);
  EXPECT_EQ(ToStd(Picker()->currentText()), "8-(495)-000-11-");
  EXPECT_EQ(ToStd(Picker()->lineEdit()->selectedText()), "95)-000-11-");
  EXPECT_EQ(Fields(), kSecond);
  EXPECT_EQ(changes.count(), 4);  // one per key

  // Typing on replaces the completed part; "8-(9" has two matches, the first wins.
  Picker()->lineEdit()->clear();
  TypeIntoPicker(QStringLiteral("8-(912)-9"));
  EXPECT_EQ(Picker()->currentIndex(), 2);
  TypeIntoPicker(QStringLiteral("9"));
  EXPECT_EQ(Picker()->currentIndex(), 2);
  EXPECT_EQ(ToStd(Picker()->currentText()), "8-(912)-999-00-");
}

TEST_F(PickerTest, TextThatBeginsNoNumberSelectsNothingAndKeepsTheFields) {
  Choose(1);
  Picker()->lineEdit()->clear();
  TypeIntoPicker(QStringLiteral("7"));
  EXPECT_EQ(Picker()->currentIndex(), -1);
  EXPECT_EQ(ToStd(Picker()->currentText()), "7");
  EXPECT_EQ(Fields(), kSecond);
}

TEST_F(PickerTest, BackspaceLeavesNoItemSelected) {
  Picker()->setFocus();
  TypeIntoPicker(QStringLiteral("8-(4"));
  ASSERT_EQ(Picker()->currentIndex(), 1);
  QTest::keyClick(Picker()->lineEdit(), Qt::Key_Backspace);  // removes the completion
  EXPECT_EQ(Picker()->currentIndex(), -1);
  EXPECT_EQ(ToStd(Picker()->currentText()), "8-(4");
  QTest::keyClick(Picker()->lineEdit(), Qt::Key_Backspace);
  EXPECT_EQ(Picker()->currentIndex(), -1);
  EXPECT_EQ(ToStd(Picker()->currentText()), "8-(");
}

TEST_F(PickerTest, TypingAfterClearingTheTextCompletesAgain) {
  Picker()->setFocus();
  TypeIntoPicker(QStringLiteral("8-(9"));
  ASSERT_EQ(Picker()->currentIndex(), 0);
  QTest::keyClick(Picker()->lineEdit(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(Picker()->lineEdit(), Qt::Key_Backspace);
  EXPECT_EQ(Picker()->currentIndex(), -1);
  TypeIntoPicker(QStringLiteral("8-(4"));
  EXPECT_EQ(Picker()->currentIndex(), 1);
  EXPECT_EQ(Fields(), kSecond);
}

TEST_F(PickerTest, MobileSelectorCompletesToo) {
  Mobile()->setFocus();
  TypeText(Mobile()->lineEdit(), QStringLiteral("н"));
  EXPECT_EQ(Mobile()->currentIndex(), 1);
  EXPECT_EQ(ToStd(Mobile()->currentText()), "Нет");
  Mobile()->lineEdit()->clear();
  TypeText(Mobile()->lineEdit(), QStringLiteral("может"));
  EXPECT_EQ(Mobile()->currentIndex(), -1);
}

TEST_F(PickerTest, EnterAddsNoItem) {
  Picker()->setFocus();
  TypeIntoPicker(QStringLiteral("8-(777)"));
  QTest::keyClick(Picker()->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(Picker()->count(), 3);
}

}  // namespace
}  // namespace ui::testing
