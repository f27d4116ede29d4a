// The "Поиск" dialog: finding an entry by words of its names and address
// or digits of its number, as the user types.
#pragma once

#include <QDialog>
#include <QList>
#include <QSize>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "phonebook/entry_search.h"
#include "phonebook/phone_book.h"

namespace Ui {
class FindDialog;
}

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace ui {

class BackgroundSearch;
class FoundEntriesModel;

// Owned by the window it is opened from, in its font, and placed beside it
// where the screen has room; searches the first `entries` entries of
// `book`, those the window lists.
class FindDialog : public QDialog {
  Q_OBJECT

 public:
  // What the dialog keeps from one opening to the next in a run: the last
  // query (selected, so that typing replaces it), its size and its columns'
  // widths.
  struct Remembered {
    QString query;
    QSize size;
    QList<int> column_widths;
  };

  // Placed beside `parent` where the screen has room, and never over
  // `keep_in_sight` (the picker, in global coordinates) when it has none.
  FindDialog(const phonebook::TPhoneBook& book, std::size_t entries, Remembered& remembered,
             QWidget* parent, QRect keep_in_sight = {});
  ~FindDialog() override;

  // The entry to show, once the dialog was closed with "Показать".
  std::optional<std::size_t> Chosen() const { return chosen_; }

  // Whether the search for the text typed is still looking at entries (the
  // count shown may still grow).
  bool Searching() const { return searching_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnTextChanged(const QString& text);
  void OnFound(quint64 search, const std::vector<std::uint32_t>& found, bool done);
  void ShowPending();
  void ShowChosen();
  void UpdateCount();
  // Fits the dialog into the screen's available area, beside the window
  // where there is room, else where it covers the least of it but never
  // `keep_in_sight`; its text columns share the width it gets.
  void PlaceBesideTheWindow(const QRect& keep_in_sight);
  // Shares `width` of the dialog among the text columns, by their widths.
  void FitColumnsTo(int width);
  // The row the keys move and Enter shows: selected in the table.
  void Highlight(int row);
  std::optional<int> HighlightedRow() const;

  std::unique_ptr<Ui::FindDialog> form_;
  QLineEdit* text_;
  QTableView* results_;
  QLabel* count_;
  QPushButton* show_;
  // The dialog's width beside its columns' (margins, frame, scroll bar).
  int chrome_width_ = 0;
  FoundEntriesModel* model_;
  BackgroundSearch* search_;
  std::uint64_t current_search_ = 0;
  bool searching_ = false;
  phonebook::SearchTerms current_query_;
  // The last query whose search ended, while the table holds all it found:
  // a narrower query is looked for among those entries only.
  std::optional<phonebook::EntryQuery> finished_query_;
  std::optional<std::size_t> chosen_;
  // Shows what the model holds in a few larger steps.
  QTimer pending_timer_;
  Remembered& remembered_;
};

}  // namespace ui
