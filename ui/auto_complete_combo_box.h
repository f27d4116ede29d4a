// An editable combo box that completes typed text to the first item
// beginning with it and selects that item. Made for long lists: its size
// and its list's layout never measure every item.
#pragma once

#include <QComboBox>
#include <QString>
#include <functional>
#include <optional>

namespace ui {

class AutoCompleteComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit AutoCompleteComboBox(QWidget* parent = nullptr);

  // Reads a pasted text as the item text it stands for, or nothing when it
  // stands for none (then it is pasted as it is).
  using PasteReader = std::function<std::optional<QString>(const QString& pasted)>;

  // From now on a paste that `reader` recognises replaces the whole text
  // with what it read, and completes it as typing does.
  void SetPasteReader(PasteReader reader);

  // Whether typing completes to an item only in the same case; by default
  // case does not matter.
  void SetCompletionCase(Qt::CaseSensitivity sensitivity) { completion_case_ = sensitivity; }

  // Leaves no item selected and the edit box holding `text`.
  void SelectNone(const QString& text);

 signals:
  // The user picked an item or changed the text; currentIndex() tells
  // which item is selected now, -1 for none.
  void Changed();

 protected:
  // Keys and input methods' edits come to the combo box, which is its edit
  // box's focus proxy, and it hands them on to the edit box: here they are
  // watched for the ones that delete.
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;

 private:
  void OnTextEdited(const QString& text);
  int FindFirstStartingWith(const QString& prefix) const;

  PasteReader paste_reader_;
  Qt::CaseSensitivity completion_case_ = Qt::CaseInsensitive;
  bool deleting_ = false;  // Backspace, Delete, Cut or an input method's deletion is being handled
};

}  // namespace ui
