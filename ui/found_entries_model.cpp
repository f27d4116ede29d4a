/*
 * Keeps the results of a search as entry indexes and lets a view see them in two stages: Hold
 * appends indexes without telling the view, and ShowHeld later announces them as rows. The row
 * count marks how far the view has been told, so cell reads are bounded by it, not by how much is
 * held.
 */
#include "ui/found_entries_model.h"

#include <algorithm>

#include "exchange/entry_text.h"

namespace ui {
namespace {

constexpr int kColumns = exchange::kEntryFields;

}  // namespace

FoundEntriesModel::FoundEntriesModel(const phonebook::TPhoneBook& book, QObject* parent)
    : QAbstractTableModel(parent), book_(book) {}

int FoundEntriesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

int FoundEntriesModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant FoundEntriesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole || index.row() >= rowCount()) return {};
  if (index.column() < 0 || index.column() >= kColumns) return {};
  const phonebook::TPhoneRecord& entry = book_.At(found_[static_cast<std::size_t>(index.row())]);
  return exchange::FieldText(entry, static_cast<exchange::EntryField>(index.column()));
}

QVariant FoundEntriesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= kColumns) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  return exchange::EntryCaptions().at(section);
}

// The swap hands the indexes over without copying them. rows_ must be 0 before endResetModel,
// because attached views ask for the row count again then.
FoundEntriesModel::Entries FoundEntriesModel::Take() {
  beginResetModel();
  Entries found;
  found.swap(found_);
  rows_ = 0;
  endResetModel();
  return found;
}

void FoundEntriesModel::Clear() { Take(); }

void FoundEntriesModel::Hold(const std::vector<std::uint32_t>& found) {
  found_.insert(found_.end(), found.begin(), found.end());
}

void FoundEntriesModel::ShowHeld() {
  if (!HoldsHidden()) return;
  const int shown = static_cast<int>(std::min<std::size_t>(found_.size(), kMostRows));
  // The last row is inclusive: with 100 rows shown and 250 held, this announces 100 to 249.
  beginInsertRows(QModelIndex(), rows_, shown - 1);
  rows_ = shown;
  endInsertRows();
}

}  // namespace ui
