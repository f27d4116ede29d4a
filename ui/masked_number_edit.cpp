/*
 * Keeps a line edit to a fixed number mask in which single digit positions may be empty. The paste
 * keys, the menu's paste, the middle button and drops all lead to Paste, which replaces the whole
 * value through SetValue or enters digits one at a time through TypeDigits. Typed characters are
 * sorted in keyPressEvent before Qt's mask sees them. A text change signals MakeDigitsAscii, so
 * that Value only has to tell ASCII digits from empty positions.
 */
#include "ui/masked_number_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalBlocker>

namespace ui {
namespace {

constexpr QChar kEmptyPosition = exchange::kNoDigitShown;
constexpr QChar kEmptyInValue = exchange::kNoDigit;
const QString& kBlank = exchange::BlankNumber();

bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// The sign is checked before the cast, which would turn -1 into a huge index.
bool IsDigitPosition(qsizetype position) {
  return position >= 0 && phonebook::IsDigitPosition(static_cast<std::size_t>(position));
}

// The standard context menu's paste entry: named in newer Qt, known by its
// caption in older Qt, which leaves it unnamed.
bool IsPasteAction(const QAction& action) {
  // The caption is compared up to the tab before its shortcut, so an entry that merely begins with
  // the same word does not match.
  return action.objectName() == QLatin1String("edit-paste") ||
         action.text().startsWith(QCoreApplication::translate("QLineEdit", "&Paste") + u'\t');
}

}  // namespace

MaskedNumberEdit::MaskedNumberEdit(QWidget* parent) : QLineEdit(parent) {
  setInputMask(exchange::NumberInputMask());
  // textChanged, unlike textEdited, is also emitted when the program sets the text.
  connect(this, &QLineEdit::textChanged, this, &MaskedNumberEdit::MakeDigitsAscii);
}

QString MaskedNumberEdit::Value() const {
  QString value = displayText();
  for (qsizetype i = 0; i < value.size(); ++i) {
    // With only 912 entered, positions 3 to 5 keep their digits and the other seven digit
    // positions get the value's own mark for empty.
    if (IsDigitPosition(i) && !IsAsciiDigit(value.at(i))) value[i] = kEmptyInValue;
  }
  return value;
}

void MaskedNumberEdit::SetValue(const QString& number) {
  // Qt's mask would shift the characters behind one that does not fit, so
  // each position is decided here: a digit, or empty.
  QString filled = kBlank;
  // The same index is used in `number` and in the mask, so `number` must already be laid out like
  // the mask: "8-(912)" fills positions 3 to 5, while a bare "9123456789" would leave only 345 and
  // 89.
  for (qsizetype i = 0; i < filled.size(); ++i) {
    if (!IsDigitPosition(i)) continue;
    const bool reached = i < number.size() && IsAsciiDigit(number.at(i));
    filled[i] = reached ? number.at(i) : kEmptyPosition;
  }
  setText(filled);
}

void MaskedNumberEdit::ClearValue() { SetValue(QString()); }

void MaskedNumberEdit::Paste(const QString& text) {
  const exchange::WrittenNumber pasted = exchange::ReadWrittenNumber(text);
  switch (pasted.kind) {
    case exchange::WrittenNumber::Kind::kWhole:
      SetValue(pasted.text);
      setCursorPosition(static_cast<int>(kBlank.size()));
      return;
    case exchange::WrittenNumber::Kind::kDigits:
    case exchange::WrittenNumber::Kind::kTooShort:
      // Typed in as far as they go: the user adds the rest.
      TypeDigits(pasted.text);
      return;
    case exchange::WrittenNumber::Kind::kTooLong:
    case exchange::WrittenNumber::Kind::kRefused:
      QApplication::beep();
      return;
  }
}

// QLineEdit::paste is not virtual, so Qt's own key and menu handling would bypass this one;
// keyPressEvent and contextMenuEvent lead here explicitly.
void MaskedNumberEdit::paste() { Paste(QGuiApplication::clipboard()->text()); }

bool MaskedNumberEdit::MoveToDigitPosition() {
  // Setting the cursor would drop the selection, which the next insert is meant to replace.
  if (hasSelectedText()) return true;
  qsizetype position = cursorPosition();
  while (position < kBlank.size() && !IsDigitPosition(position)) ++position;
  // From position 6, behind the area code, the search stops at 8; behind the last digit it runs to
  // 17 and fails.
  if (position == kBlank.size()) return false;
  setCursorPosition(static_cast<int>(position));
  return true;
}

void MaskedNumberEdit::TypeDigits(const QString& digits) {
  for (const QChar digit : digits) {
    // Looked up anew for each digit, since the fixed characters lie between the groups: after
    // position 5 comes 8. Digits left over at the end are dropped.
    if (!MoveToDigitPosition()) return;  // no place left
    insert(QString(digit));
  }
}

void MaskedNumberEdit::MakeDigitsAscii() {
  const QString shown = displayText();
  QString ascii = shown;
  for (qsizetype i = 0; i < ascii.size() && i < kBlank.size(); ++i) {
    if (!IsDigitPosition(i) || IsAsciiDigit(ascii.at(i)) || ascii.at(i) == kEmptyPosition) continue;
    const int value = ascii.at(i).digitValue();
    // An Arabic-Indic three becomes "3"; a character without a digit value, such as a fraction,
    // leaves the position empty.
    ascii[i] = value >= 0 ? QChar(u'0' + value) : kEmptyPosition;
  }
  if (ascii == shown) return;
  const int cursor = cursorPosition();
  // SetValue sets the text, which would emit textChanged and enter this slot again. It also moves
  // the cursor to the end, hence the position saved before and restored after.
  const QSignalBlocker blocker(this);
  SetValue(ascii);
  setCursorPosition(cursor);
}

void MaskedNumberEdit::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  // popup returns at once, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (QAction* action : menu->actions()) {
    if (!IsPasteAction(*action)) continue;
    // Qt's own connection has to go first, or one click would paste twice.
    action->disconnect();
    connect(action, &QAction::triggered, this, &MaskedNumberEdit::paste);
  }
  menu->popup(event->globalPos());
}

void MaskedNumberEdit::mouseReleaseEvent(QMouseEvent* event) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (event->button() == Qt::MiddleButton && clipboard->supportsSelection() && !isReadOnly()) {
    // Part of a number goes in at the cursor, so the cursor moves to the click first. The base
    // class is not called afterwards, as it would paste the selection again.
    setCursorPosition(cursorPositionAt(event->position().toPoint()));
    Paste(clipboard->text(QClipboard::Selection));
    event->accept();
    return;
  }
  QLineEdit::mouseReleaseEvent(event);
}

void MaskedNumberEdit::dropEvent(QDropEvent* event) {
  if (!event->mimeData()->hasText() || isReadOnly()) {
    QLineEdit::dropEvent(event);
    return;
  }
  setCursorPosition(cursorPositionAt(event->position().toPoint()));
  Paste(event->mimeData()->text());
  event->acceptProposedAction();
  setFocus();
}

void MaskedNumberEdit::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Paste)) {
    paste();
    event->accept();
    return;
  }
  const QString typed = event->text();
  // Backspace, arrows and shortcuts fail this test and keep Qt's handling.
  const bool is_character = typed.size() == 1 && typed.at(0).isPrint() &&
                            !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
  if (!is_character) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  if (IsAsciiDigit(typed.at(0))) {
    // Qt's mask would take a typed 8 in front of "8-(" for that fixed 8;
    // a digit always goes to the next digit position.
    MoveToDigitPosition();
    QLineEdit::keyPressEvent(event);
    return;
  }
  qsizetype next_fixed = cursorPosition();
  while (next_fixed < kBlank.size() && IsDigitPosition(next_fixed)) ++next_fixed;
  // With the cursor at 3, ")" is found at 6 and the cursor goes to 7, the digits passed over
  // staying as they are; "-" then leads to 8.
  if (next_fixed < kBlank.size() && kBlank.at(next_fixed) == typed.at(0)) {
    setCursorPosition(static_cast<int>(next_fixed + 1));
  } else {
    QApplication::beep();
  }
  event->accept();
}

}  // namespace ui
