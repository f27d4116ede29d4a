// Choosing stored entries in the phone picker, by list and by typing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QClipboard>
#include <QInputMethodEvent>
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

  // Picks the item of `row` with the keyboard, from no item selected.
  void Choose(int row) {
    Picker()->SelectNone(QString());
    Picker()->setFocus();
    for (int i = 0; i <= row; ++i) QTest::keyClick(Picker(), Qt::Key_Down);
    ASSERT_EQ(Picker()->currentIndex(), row);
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
  Picker()->SelectNone(QString());
  TypeIntoPicker(QStringLiteral("8-(912)-9"));
  EXPECT_EQ(Picker()->currentIndex(), 2);
  TypeIntoPicker(QStringLiteral("9"));
  EXPECT_EQ(Picker()->currentIndex(), 2);
  EXPECT_EQ(ToStd(Picker()->currentText()), "8-(912)-999-00-");
}

TEST_F(PickerTest, TextThatBeginsNoNumberSelectsNothingAndKeepsTheFields) {
  Choose(1);
  Picker()->SelectNone(QString());
  TypeIntoPicker(QStringLiteral("7"));
  EXPECT_EQ(Picker()->currentIndex(), -1);
  EXPECT_EQ(ToStd(Picker()->currentText()), "7");
  EXPECT_EQ(Fields(), kSecond);
}

TEST_F(PickerTest, BackspaceLeavesNoItemSelected) {
  Picker()->setFocus();
  TypeIntoPicker(QStringLiteral("8-(4"));
  ASSERT_EQ(Picker()->currentIndex(), 1);
  QTest::keyClick(Picker(), Qt::Key_Backspace);  // removes the completion
  EXPECT_EQ(Picker()->currentIndex(), -1);
  EXPECT_EQ(ToStd(Picker()->currentText()), "8-(4");
  QTest::keyClick(Picker(), Qt::Key_Backspace);
  EXPECT_EQ(Picker()->currentIndex(), -1);
  EXPECT_EQ(ToStd(Picker()->currentText()), "8-(");
}

// Backspace, Delete or an input method's deletion right after a completion
// takes the completed part back and leaves no item selected; typing on
// completes again.
TEST_F(PickerTest, DeletingAfterACompletionTakesItBack) {
  enum class Deletion { kBackspace, kDelete, kInputMethod };
  const struct {
    const char* name;
    const char* control;
    QString typed;
    int completed_row;
    QString more;  // typed after the deleting key, and the row it completes to
    int row_after_more;
  } boxes[] = {
      {"picker", "ComboBox1", QStringLiteral("8-(4"), 1, QStringLiteral("9"), 1},
      {"mobile selector", "ComboBox2", QStringLiteral("Н"), 1, QStringLiteral("е"), 1},
  };
  for (const auto& b : boxes) {
    // A failing row ends its own check only: the rows after it are checked too.
    [&] {
      for (const Deletion deletion :
           {Deletion::kBackspace, Deletion::kDelete, Deletion::kInputMethod}) {
        const std::string name =
            std::string(b.name) + (deletion == Deletion::kBackspace ? " Backspace"
                                   : deletion == Deletion::kDelete  ? " Delete"
                                                                    : " input method");
        auto* box = Control<AutoCompleteComboBox>(b.control);
        box->SelectNone(QString());
        box->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), box) << name;
        TypeText(box, b.typed);
        ASSERT_EQ(box->currentIndex(), b.completed_row) << name;
        if (deletion == Deletion::kInputMethod) {
          // The completed part, selected behind the cursor, replaced by nothing.
          QInputMethodEvent erase;
          const int selected = static_cast<int>(box->lineEdit()->selectedText().size());
          erase.setCommitString(QString(), 0, selected);
          QApplication::sendEvent(box, &erase);
        } else {
          QTest::keyClick(box, deletion == Deletion::kDelete ? Qt::Key_Delete : Qt::Key_Backspace);
        }
        EXPECT_EQ(box->currentIndex(), -1) << name;
        EXPECT_EQ(ToStd(box->currentText()), ToStd(b.typed)) << name;
        TypeText(box, b.more);
        EXPECT_EQ(box->currentIndex(), b.row_after_more) << name;
      }
    }();
  }
}

TEST_F(PickerTest, TypingAfterClearingTheTextCompletesAgain) {
  Picker()->setFocus();
  TypeIntoPicker(QStringLiteral("8-(9"));
  ASSERT_EQ(Picker()->currentIndex(), 0);
  QTest::keyClick(Picker(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(Picker(), Qt::Key_Backspace);
  EXPECT_EQ(Picker()->currentIndex(), -1);
  TypeIntoPicker(QStringLiteral("8-(4"));
  EXPECT_EQ(Picker()->currentIndex(), 1);
  EXPECT_EQ(Fields(), kSecond);

  // Typing over the whole text, shorter than before, completes too.
  QTest::keyClick(Picker(), Qt::Key_A, Qt::ControlModifier);
  TypeText(Picker(), QStringLiteral("8-(9"));
  EXPECT_EQ(Picker()->currentIndex(), 0);
}

TEST_F(PickerTest, MobileSelectorCompletesToo) {
  Mobile()->setFocus();
  TypeText(Mobile(), QStringLiteral("н"));
  EXPECT_EQ(Mobile()->currentIndex(), 1);
  EXPECT_EQ(ToStd(Mobile()->currentText()), "Нет");
  Mobile()->SelectNone(QString());
  TypeText(Mobile(), QStringLiteral("может"));
  EXPECT_EQ(Mobile()->currentIndex(), -1);
}

TEST_F(PickerTest, EnterAddsNoItem) {
  Picker()->setFocus();
  TypeIntoPicker(QStringLiteral("8-(777)"));
  QTest::keyClick(Picker(), Qt::Key_Return);
  EXPECT_EQ(Picker()->count(), 3);
}

TEST_F(PickerTest, PickingFromTheOpenListShowsTheEntry) {
  Picker()->setFocus();
  QTest::keyClick(Picker(), Qt::Key_F4);
  QAbstractItemView* list = Picker()->view();
  ASSERT_TRUE(list->isVisible());
  QTest::keyClick(list, Qt::Key_Home);
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_FALSE(list->isVisible());
  EXPECT_EQ(Picker()->currentIndex(), 1);
  EXPECT_EQ(Fields(), kSecond);

  // The list opens on the chosen item; End and Return pick the last.
  QTest::keyClick(Picker(), Qt::Key_F4);
  ASSERT_TRUE(list->isVisible());
  EXPECT_EQ(list->currentIndex().row(), 1);
  QTest::keyClick(list, Qt::Key_End);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(Picker()->currentIndex(), 2);
  EXPECT_EQ(ToStd(Edit(1)->text()), "Anna");
}

// A number pasted into the picker in any form the number field reads is
// looked up as it would be stored, and completes as typing does.
TEST_F(PickerTest, PastedNumberIsLookedUpInItsStoredForm) {
  const struct {
    const char* pasted;
    int row;  // -1: nothing selected
    const char* text;
  } cases[] = {
      {"8-(495)-000-11-22", 1, "8-(495)-000-11-"},
      {"+7 (912) 999-00-12", 2, "8-(912)-999-00-"},
      {"8 912 345 67 00", 0, "8-(912)-345-67-"},
      {"8-(495)-000-11-", 1, "8-(495)-000-11-"},
      {"+7 111 222 33 44", -1, "8-(111)-222-33-"},
      {"hello", -1, "hello"},  // not a number: pasted as it is
  };
  for (const auto& c : cases) {
    Picker()->SelectNone(QString());
    Picker()->setFocus();
    QGuiApplication::clipboard()->setText(QString::fromUtf8(c.pasted));
    QTest::keyClick(Picker(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Picker()->currentIndex(), c.row) << c.pasted;
    EXPECT_EQ(ToStd(Picker()->currentText()), c.text) << c.pasted;
    if (c.row == 1) {
      EXPECT_EQ(Fields(), kSecond) << c.pasted;
    }
  }
}

// The picker's model answers the look-ups a combo box makes from the phone
// book's search: every answer is the one a walk through the rows gives.
TEST_F(PickerTest, ModelLookUpsAnswerAsAWalkThroughTheRowsDoes) {
  const QAbstractItemModel* model = Picker()->model();
  ASSERT_EQ(model->rowCount(), 3);
  const QModelIndex top = model->index(0, 0);
  const struct {
    QString text;
    Qt::MatchFlags flags;
    int role;
  } cases[] = {
      {QStringLiteral("8-(495)-000-11-"), Qt::MatchExactly | Qt::MatchCaseSensitive,
       Qt::DisplayRole},
      {QStringLiteral("8-(912)-999-00-"), Qt::MatchFixedString, Qt::DisplayRole},
      {QStringLiteral("8-(912)-999-00"), Qt::MatchFixedString, Qt::DisplayRole},
      {QStringLiteral("8-(912)"), Qt::MatchStartsWith, Qt::EditRole},
      {QStringLiteral("8-(9"), Qt::MatchStartsWith | Qt::MatchCaseSensitive, Qt::DisplayRole},
      {QStringLiteral("8-(7"), Qt::MatchStartsWith, Qt::DisplayRole},
      {QStringLiteral(""), Qt::MatchStartsWith, Qt::DisplayRole},
      {QStringLiteral(""), Qt::MatchExactly, Qt::DisplayRole},
      {QStringLiteral("8-(9✓"), Qt::MatchStartsWith, Qt::DisplayRole},
      {QStringLiteral("000"), Qt::MatchContains, Qt::DisplayRole},
      {QStringLiteral("8-(495)-000-11-"), Qt::MatchExactly, Qt::ToolTipRole},
  };
  for (const auto& c : cases) {
    const QModelIndexList answer = model->match(top, c.role, c.text, 1, c.flags);
    const QModelIndexList walked =
        model->QAbstractItemModel::match(top, c.role, c.text, 1, c.flags);
    EXPECT_EQ(answer, walked) << c.text.toStdString() << " flags " << c.flags.toInt();
  }
  EXPECT_EQ(Picker()->findText(QStringLiteral("8-(912)-999-00-")), 2);
  EXPECT_EQ(Picker()->findText(QStringLiteral("8-(912)-999-0")), -1);
}

}  // namespace
}  // namespace ui::testing
