// The entries the search dialog found, as rows of their six fields.
#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <deque>
#include <vector>

#include "phonebook/phone_book.h"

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
  // The most entries shown as rows. The table keeps an item per row and
  // every step of rows shown costs a pass over them all: a hundred
  // thousand cost a millisecond or so here, a million 11 ms, ten million
  // over 100 ms of a stalled window. Nobody reads that far down.
  static constexpr int kMostRows = 100'000;

  // Shows every entry held as a row, up to kMostRows.
  void ShowHeld();
  bool HoldsHidden() const {
    return rows_ < kMostRows && found_.size() > static_cast<std::size_t>(rows_);
  }

  const Entries& Found() const { return found_; }
  // Empties the model, handing over every entry it held.
  Entries Take();

 private:
  const phonebook::TPhoneBook& book_;
  Entries found_;
  int rows_ = 0;  // the first of found_ shown as rows
};

}  // namespace ui
