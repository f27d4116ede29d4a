// The phone number field: a fixed mask 8-(ddd)-ddd-dd-dd whose digit
// positions may each stay empty.
#pragma once

#include <QLineEdit>
#include <QString>

namespace ui {

// The field's value with no digit entered.
inline constexpr char kBlankNumber[] = "8-(   )-   -  -  ";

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

 protected:
  // Digits fill the position at the cursor; typing the next fixed
  // character moves past it; any other character is refused with a beep.
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace ui
