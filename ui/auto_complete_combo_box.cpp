#include "ui/auto_complete_combo_box.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <utility>

#include "ui/uniform_list_view.h"

namespace ui {

AutoCompleteComboBox::AutoCompleteComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  // Qt's completer completes the text but never selects the item, and Enter
  // would add the typed text as a new item: neither belongs here.
  setCompleter(nullptr);
  setInsertPolicy(QComboBox::NoInsert);
  // With millions of items the box must neither measure every item nor lay
  // each one out in its list.
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  setView(new UniformListView);
  connect(lineEdit(), &QLineEdit::textEdited, this, &AutoCompleteComboBox::OnTextEdited);
  connect(this, &QComboBox::activated, this, &AutoCompleteComboBox::Changed);
}

void AutoCompleteComboBox::SelectNone(const QString& text) {
  // Selecting no item empties the edit box, so the text is put back.
  QLineEdit* edit = lineEdit();
  const int cursor = edit->cursorPosition();
  const QSignalBlocker blocker(edit);
  setCurrentIndex(-1);
  edit->setText(text);
  edit->setCursorPosition(cursor);
}

int AutoCompleteComboBox::FindFirstStartingWith(const QString& prefix) const {
  // Through the model's match, which a model of millions of rows answers
  // without reading them all.
  Qt::MatchFlags flags = Qt::MatchStartsWith;
  if (completion_case_ == Qt::CaseSensitive) flags |= Qt::MatchCaseSensitive;
  const QModelIndexList found =
      model()->match(model()->index(0, modelColumn()), Qt::DisplayRole, prefix, 1, flags);
  return found.isEmpty() ? -1 : found.front().row();
}

void AutoCompleteComboBox::SetPasteReader(PasteReader reader) { paste_reader_ = std::move(reader); }

void AutoCompleteComboBox::keyPressEvent(QKeyEvent* event) {
  if (paste_reader_ && event->matches(QKeySequence::Paste)) {
    if (const auto read = paste_reader_(QGuiApplication::clipboard()->text())) {
      lineEdit()->setText(*read);
      OnTextEdited(*read);
      event->accept();
      return;
    }
  }
  deleting_ = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete ||
              event->matches(QKeySequence::Cut);
  QComboBox::keyPressEvent(event);
  deleting_ = false;
}

void AutoCompleteComboBox::inputMethodEvent(QInputMethodEvent* event) {
  // Text taken away with nothing put in its place.
  deleting_ = event->replacementLength() > 0 && event->commitString().isEmpty();
  QComboBox::inputMethodEvent(event);
  deleting_ = false;
}

void AutoCompleteComboBox::OnTextEdited(const QString& text) {
  // Deleting completes nothing: what is left may well begin an item, but
  // the user is taking text back, not asking for more.
  const bool deleted = std::exchange(deleting_, false);
  QLineEdit* edit = lineEdit();
  const int row = deleted || text.isEmpty() ? -1 : FindFirstStartingWith(text);
  if (row < 0) {
    SelectNone(text);
  } else {
    const QSignalBlocker blocker(edit);
    setCurrentIndex(row);
    const QString item = itemText(row);
    edit->setText(item);
    // The completed part stays selected, so typing on replaces it.
    edit->setSelection(static_cast<int>(item.size()), static_cast<int>(text.size() - item.size()));
  }
  emit Changed();
}

}  // namespace ui
