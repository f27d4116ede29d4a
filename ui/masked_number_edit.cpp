#include "ui/masked_number_edit.h"

#include <QApplication>
#include <QKeyEvent>

namespace ui {
namespace {

// Qt's mask syntax: 0 is an optional digit, _ shows an empty position.
constexpr char kInputMask[] = "8-(000)-000-00-00;_";
constexpr QChar kEmptyPosition = u'_';
constexpr QChar kEmptyInValue = u' ';
const QString kBlank = QString::fromLatin1(kBlankNumber);

bool IsDigitPosition(qsizetype position) { return kBlank.at(position) == kEmptyInValue; }

bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

}  // namespace

MaskedNumberEdit::MaskedNumberEdit(QWidget* parent) : QLineEdit(parent) {
  setInputMask(QString::fromLatin1(kInputMask));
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

void MaskedNumberEdit::keyPressEvent(QKeyEvent* event) {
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
    if (!hasSelectedText()) {
      qsizetype position = cursorPosition();
      while (position < kBlank.size() && !IsDigitPosition(position)) ++position;
      setCursorPosition(static_cast<int>(position));
    }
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
