// The "Поиск" dialog: finding an entry by words of its names and address
// or digits of its number, as the user types.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QList>
#include <QSize>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "phonebook/entry_search.h"
#include "phonebook/phone_book.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace ui {

// The entries found, as rows of their six fields. Holds only their
// indexes: a row's texts are made when a view asks for them.
class FoundEntriesModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // Indexes of entries, in book order. A deque grows without moving what
  // it holds: no moment holds the results twice.
  using Entries = std::deque<std::uint32_t>;

  explicit FoundEntriesModel(const phonebook::TPhoneBook& book, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  // Starts over with no rows.
  void Clear();
  // Holds the entries of `found` too, behind those there, without showing
  // them as rows yet.
  void Hold(const std::vector<std::uint32_t>& found);
  // Shows every entry held as a row.
  void ShowHeld();
  bool HoldsHidden() const { return found_.size() > static_cast<std::size_t>(rows_); }

  const Entries& Found() const { return found_; }
  // Empties the model, handing over every entry it held.
  Entries Take();

 private:
  const phonebook::TPhoneBook& book_;
  Entries found_;
  int rows_ = 0;  // the first of found_ shown as rows
};

// Searches the book on a thread of its own, a slice at a time, and hands
// what it finds to the thread that asked, through Found(). A newer search
// ends an older one at its next slice. The book must not change while the
// object lives (the dialog that uses it is modal).
class BackgroundSearch : public QObject {
  Q_OBJECT

 public:
  // Searches the first `entries` entries of `book`.
  BackgroundSearch(const phonebook::TPhoneBook& book, std::size_t entries,
                   const phonebook::FoldTable& fold, QObject* parent = nullptr);
  ~BackgroundSearch() override;

  // Searches for `query` (in the book's code page) among all entries, or
  // among `within` only. Returns the search's number.
  std::uint64_t Start(phonebook::SearchTerms terms,
                      std::optional<FoundEntriesModel::Entries> within);

 signals:
  // More entries found by search `search`, after those it found before;
  // `done` when it has looked at every entry.
  void Found(quint64 search, const std::vector<std::uint32_t>& found, bool done);

 private:
  struct Job {
    std::uint64_t search;
    phonebook::SearchTerms terms;
    std::optional<FoundEntriesModel::Entries> within;
  };
  void Run();
  void Search(const Job& job);
  bool Superseded(std::uint64_t search);

  const phonebook::TPhoneBook& book_;
  const std::size_t entries_;
  const phonebook::FoldTable& fold_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Job> next_;
  std::uint64_t latest_ = 0;
  bool stopping_ = false;
  // The search still wanted, looked at between any two entries: a newer
  // search or the end of the dialog stops an older one at once (0: none).
  std::atomic<std::uint64_t> wanted_{0};
  std::thread thread_;
};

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

  FindDialog(const phonebook::TPhoneBook& book, std::size_t entries, Remembered& remembered,
             QWidget* parent);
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
  void PlaceBesideTheWindow();
  // The row the keys move and Enter shows: selected in the table.
  void Highlight(int row);
  std::optional<int> HighlightedRow() const;

  QLineEdit* text_;
  QTableView* results_;
  QLabel* count_;
  QPushButton* show_;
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
  // Says that a search is still looking, once it has for a moment.
  QTimer searching_timer_;
  Remembered& remembered_;
};

}  // namespace ui
