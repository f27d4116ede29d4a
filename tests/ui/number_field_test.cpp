#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <functional>

#include "ui/masked_number_edit.h"
#include "ui/qt_text.h"

namespace ui {
namespace {

using testing::ToStd;

// The field, with where its cursor is drawn in reach of the tests.
class NumberField : public MaskedNumberEdit {
 public:
  using MaskedNumberEdit::cursorRect;
};

class NumberFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    field_.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&field_));
    field_.setFocus();
    field_.setCursorPosition(0);
  }

  void Type(const char* keys) { QTest::keyClicks(&field_, QString::fromLatin1(keys)); }

  // What the field shows, read the way its value is: a space for each gap.
  QString ShownAsValue() const { return field_.displayText().replace(u'_', u' '); }

  // Drops the clipboard's text where the cursor stands, as a drag would.
  void DropAtTheCursor() {
    QMimeData data;
    data.setText(QGuiApplication::clipboard()->text());
    const QPoint at = field_.cursorRect().center();
    // A drop goes where the drag entered first.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&field_, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&field_, &drop);
  }

  void PasteThroughTheMenu() {
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(1, 1),
                            field_.mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(&field_, &event);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    // The entry that shows the paste key.
    const QString paste_key = QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
    QAction* paste = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->text().endsWith(u'\t' + paste_key)) paste = action;
    }
    ASSERT_NE(paste, nullptr);
    paste->trigger();
    menu->close();
  }

  NumberField field_;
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
  EXPECT_EQ(ToStd(field_.Value()), "8-(   )-   -  -  ");
}

TEST_F(NumberFieldTest, APastedNumberIsReadByItsDigitsOrAsTheProgramWritesIt) {
  const struct {
    const char* typed_first;
    const char* pasted;  // UTF-8
    const char* value;
  } cases[] = {
      {"", "+7 (912) 345-67-89", "8-(912)-345-67-89"},
      {"", "8 912 345 67 89", "8-(912)-345-67-89"},
      {"", "8-(912)-345-67-89", "8-(912)-345-67-89"},
      {"", "9123456789", "8-(912)-345-67-89"},
      {"555", "79123456789", "8-(912)-345-67-89"},  // a whole number replaces what was there
      {"", "\uff11\uff12\uff13\uff14\uff15\uff16\uff17\uff18\uff19\uff10", "8-(123)-456-78-90"},
      {"", "\u0669\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669", "8-(912)-345-67-89"},
      {"", "тел. 91", "8-(91 )-   -  -  "},      // part of a number goes in at the cursor
      {"912", "34", "8-(912)-34 -  -  "},        // past the fixed characters
      {"", "69123456789", "8-(691)-234-56-78"},  // no country code: as if typed
      {"", "00 7 916 123-45-67", "8-(916)-123-45-67"},
      // A Russian number a digit short: its digits after the +7 go in, for
      // the user to finish; never the 7 as one of them.
      {"", "+7 916 123-45-6", "8-(916)-123-45-6 "},
      {"", "8 916 123-45-6", "8-(916)-123-45-6 "},
      {"", "abc", "8-(   )-   -  -  "},
      // The program's own forms fill the positions from the left.
      {"555", "8-(912)-345-67-", "8-(912)-345-67-  "},
      {"", "8-(912)-345-67-__", "8-(912)-345-67-  "},
      {"", " 8-(912)-3  -  -  ", "8-(912)-3  -  -  "},
      // Refused, the value left as it was: another country, too many
      // digits, two numbers.
      {"12", "+380 44 123 45 67", "8-(12 )-   -  -  "},
      {"", "+1 212 555 0100", "8-(   )-   -  -  "},
      {"", "891234567890", "8-(   )-   -  -  "},
      {"", "+7 916 123-45-67-8", "8-(   )-   -  -  "},
      {"", "9123456789\n4951112233", "8-(   )-   -  -  "},
      {"", "912\n345", "8-(   )-   -  -  "},
  };
  const struct {
    const char* name;
    std::function<void()> paste;
  } ways[] = {
      {"Ctrl+V",
       [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier); }},
      {"Shift+Insert",
       [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Insert, Qt::ShiftModifier); }},
      {"the menu", [this] { PasteThroughTheMenu(); }},
      {"a drop", [this] { DropAtTheCursor(); }},
  };
  for (const auto& way : ways) {
    for (const auto& c : cases) {
      field_.ClearValue();
      field_.setCursorPosition(0);
      Type(c.typed_first);
      QGuiApplication::clipboard()->setText(QString::fromUtf8(c.pasted));
      way.paste();
      EXPECT_EQ(ToStd(field_.Value()), c.value) << way.name << ": " << c.pasted;
      EXPECT_EQ(ToStd(ShownAsValue()), ToStd(field_.Value())) << way.name << ": " << c.pasted;
    }
  }
}

TEST_F(NumberFieldTest, DigitsFromAnInputMethodAreShownAndReadAsAsciiDigits) {
  QInputMethodEvent event;
  event.setCommitString(
      QString::fromUtf8("\uff19\u0661\u0968"));  // full-width 9, Arabic-Indic 1, Devanagari 2
  QApplication::sendEvent(&field_, &event);
  EXPECT_EQ(ToStd(field_.Value()), "8-(912)-   -  -  ");
  EXPECT_EQ(ToStd(ShownAsValue()), ToStd(field_.Value()));
  Type("3");
  EXPECT_EQ(ToStd(field_.Value()), "8-(912)-3  -  -  ") << "the cursor stays where typing left it";
}

}  // namespace
}  // namespace ui
