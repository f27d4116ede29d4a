// The phone number field: a fixed mask 8-(ddd)-ddd-dd-dd whose digit
// positions may each stay empty.
#pragma once

#include <QLineEdit>
#include <QString>

#include "exchange/written_number.h"

namespace ui {

class MaskedNumberEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit MaskedNumberEdit(QWidget* parent = nullptr);

  // Always the 17 characters of the mask: the fixed characters in their
  // places, a digit or a space in each digit position.
  QString Value() const;

  // Fills the positions from the left with `number`, at most 17 characters;
  // a position it does not reach, or whose character does not fit there,
  // stays empty.
  void SetValue(const QString& number);

  // Empties every digit position.
  void ClearValue();

  // Takes a number in whatever form it was written, read as
  // exchange::ReadWrittenNumber reads it: a whole number replaces the value, part of
  // one goes in at the cursor as if typed, and a refused one is answered
  // with a beep, the value left as it was.
  void Paste(const QString& text);

 public slots:
  // Pastes the clipboard's text as Paste does (hides QLineEdit::paste).
  void paste();

 protected:
  // Digits fill the position at the cursor; typing the next fixed
  // character moves past it; any other character is refused with a beep.
  // The paste keys paste as Paste does.
  void keyPressEvent(QKeyEvent* event) override;
  // The other ways text comes in: the menu's paste, the middle button's
  // paste of the selection, and a drop.
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Unless text is selected, moves the cursor to the first digit position
  // at or behind it; false when there is none.
  bool MoveToDigitPosition();
  // Puts each digit into the next digit position from the cursor on.
  void TypeDigits(const QString& digits);
  // Shows any other digit Qt's mask let in (from an input method, say) as
  // its ASCII digit, so that what the field shows is what it reads.
  void MakeDigitsAscii();
};

}  // namespace ui
