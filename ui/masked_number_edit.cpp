#include "ui/masked_number_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSignalBlocker>

namespace ui {
namespace {

// Qt's mask syntax: 0 is an optional digit, _ shows an empty position.
constexpr char kInputMask[] = "8-(000)-000-00-00;_";
constexpr QChar kEmptyPosition = u'_';
constexpr QChar kEmptyInValue = u' ';
const QString kBlank = QString::fromLatin1(kBlankNumber);

bool IsDigitPosition(qsizetype position) { return kBlank.at(position) == kEmptyInValue; }

bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

constexpr qsizetype kNumberDigits = 10;

// The decimal digits of `text`, each as its ASCII digit, in order.
QString AsciiDigitsOf(const QString& text) {
  QString digits;
  for (const char32_t c : text.toUcs4()) {
    if (QChar::isDigit(c)) digits += QChar(u'0' + QChar::digitValue(c));
  }
  return digits;
}

// A whole number's digits, its leading country code dropped, or nothing.
QString WholeNumberIn(const QString& digits) {
  if (digits.size() == kNumberDigits) return digits;
  if (digits.size() == kNumberDigits + 1 && (digits.front() == u'7' || digits.front() == u'8')) {
    return digits.mid(1);
  }
  return {};
}

// The standard context menu's paste entry: named in newer Qt, known by its
// caption in older Qt, which leaves it unnamed.
bool IsPasteAction(const QAction& action) {
  return action.objectName() == QLatin1String("edit-paste") ||
         action.text().startsWith(QCoreApplication::translate("QLineEdit", "&Paste") + u'\t');
}

}  // namespace

MaskedNumberEdit::MaskedNumberEdit(QWidget* parent) : QLineEdit(parent) {
  setInputMask(QString::fromLatin1(kInputMask));
  connect(this, &QLineEdit::textChanged, this, &MaskedNumberEdit::MakeDigitsAscii);
}

QString MaskedNumberEdit::Value() const {
  QString value = displayText();
  for (qsizetype i = 0; i < value.size(); ++i) {
    if (IsDigitPosition(i) && !IsAsciiDigit(value.at(i))) value[i] = kEmptyInValue;
  }
  return value;
}

void MaskedNumberEdit::SetValue(const QString& number) {
  // Qt's mask would shift the characters behind one that does not fit, so
  // each position is decided here: a digit, or empty.
  QString filled = kBlank;
  for (qsizetype i = 0; i < filled.size(); ++i) {
    if (!IsDigitPosition(i)) continue;
    const bool reached = i < number.size() && IsAsciiDigit(number.at(i));
    filled[i] = reached ? number.at(i) : kEmptyPosition;
  }
  setText(filled);
}

void MaskedNumberEdit::ClearValue() { SetValue(QString()); }

PastedNumber ReadPastedNumber(const QString& text) {
  const QString trimmed = text.trimmed();
  // The program's own forms, as a stored entry or the field shows them.
  static const QRegularExpression own_form(
      QStringLiteral("^8-\\([0-9 _]{3}\\)-[0-9 _]{3}-[0-9 _]{2}-([0-9 _]{2})?$"));
  if (own_form.match(trimmed).hasMatch()) {
    return {PastedNumber::Kind::kWhole, trimmed.leftJustified(kBlank.size(), kEmptyInValue)};
  }
  qsizetype lines_with_digits = 0;
  for (const QString& line : text.split(QRegularExpression(QStringLiteral("[\\r\\n]+")))) {
    if (!AsciiDigitsOf(line).isEmpty()) ++lines_with_digits;
  }
  const qsizetype plus = trimmed.indexOf(u'+');
  const bool foreign = plus >= 0 && !trimmed.mid(plus + 1).trimmed().startsWith(u'7');
  const QString digits = AsciiDigitsOf(text);
  if (lines_with_digits > 1 || foreign || digits.size() > kNumberDigits + 1) {
    return {PastedNumber::Kind::kRefused, {}};
  }
  const QString whole = WholeNumberIn(digits);
  if (whole.isEmpty()) return {PastedNumber::Kind::kDigits, digits};
  QString number = kBlank;
  qsizetype next = 0;
  for (qsizetype i = 0; i < number.size(); ++i) {
    if (IsDigitPosition(i)) number[i] = whole.at(next++);
  }
  return {PastedNumber::Kind::kWhole, number};
}

void MaskedNumberEdit::Paste(const QString& text) {
  const PastedNumber pasted = ReadPastedNumber(text);
  switch (pasted.kind) {
    case PastedNumber::Kind::kWhole:
      SetValue(pasted.text);
      setCursorPosition(static_cast<int>(kBlank.size()));
      return;
    case PastedNumber::Kind::kDigits:
      TypeDigits(pasted.text);
      return;
    case PastedNumber::Kind::kRefused:
      QApplication::beep();
      return;
  }
}

void MaskedNumberEdit::paste() { Paste(QGuiApplication::clipboard()->text()); }

bool MaskedNumberEdit::MoveToDigitPosition() {
  if (hasSelectedText()) return true;
  qsizetype position = cursorPosition();
  while (position < kBlank.size() && !IsDigitPosition(position)) ++position;
  if (position == kBlank.size()) return false;
  setCursorPosition(static_cast<int>(position));
  return true;
}

void MaskedNumberEdit::TypeDigits(const QString& digits) {
  for (const QChar digit : digits) {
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
    ascii[i] = value >= 0 ? QChar(u'0' + value) : kEmptyPosition;
  }
  if (ascii == shown) return;
  const int cursor = cursorPosition();
  const QSignalBlocker blocker(this);
  SetValue(ascii);
  setCursorPosition(cursor);
}

void MaskedNumberEdit::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (QAction* action : menu->actions()) {
    if (!IsPasteAction(*action)) continue;
    action->disconnect();
    connect(action, &QAction::triggered, this, &MaskedNumberEdit::paste);
  }
  menu->popup(event->globalPos());
}

void MaskedNumberEdit::mouseReleaseEvent(QMouseEvent* event) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (event->button() == Qt::MiddleButton && clipboard->supportsSelection() && !isReadOnly()) {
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
  if (next_fixed < kBlank.size() && kBlank.at(next_fixed) == typed.at(0)) {
    setCursorPosition(static_cast<int>(next_fixed + 1));
  } else {
    QApplication::beep();
  }
  event->accept();
}

}  // namespace ui
