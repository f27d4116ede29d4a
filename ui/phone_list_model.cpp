/*
 * Serves the phone book's numbers to Qt views, decoding each from Windows-1251 only when it is
 * asked for. The row count in rows_ is a snapshot: data and FirstRow both refuse rows past it, so
 * entries added to the book stay out of sight until Reload announces them. Simple text look-ups go
 * from match through FirstRow to the book's search; the rest fall back to the base class.
 */
#include "ui/phone_list_model.h"

#include <limits>

#include "exchange/text_codec.h"

namespace ui {
namespace {

// A view counts rows in int; a phone book beyond that shows its first rows.
int RowsFor(const phonebook::TPhoneBook& book) {
  return static_cast<int>(std::min<std::size_t>(book.Count(), std::numeric_limits<int>::max()));
}

// Whether comparing `text` while ignoring case is the same as comparing it
// exactly: it holds no letter that has another case.
bool HasNoCase(const QString& text) {
  for (const QChar c : text) {
    if (c.toLower() != c || c.toUpper() != c) return false;
  }
  return true;
}

}  // namespace

PhoneListModel::PhoneListModel(const phonebook::TPhoneBook& book, QObject* parent)
    : QAbstractListModel(parent), book_(book), rows_(RowsFor(book)) {}

int PhoneListModel::rowCount(const QModelIndex& parent) const {
  // A list is flat: a valid parent is itself a row, and rows have no children.
  return parent.isValid() ? 0 : rows_;
}

QVariant PhoneListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_ ||
      (role != Qt::DisplayRole && role != Qt::EditRole)) {
    return {};
  }
  return exchange::FromWindows1251(book_.At(static_cast<std::size_t>(index.row())).Phone.Value());
}

QModelIndexList PhoneListModel::match(const QModelIndex& start, int role, const QVariant& value,
                                      int hits, Qt::MatchFlags flags) const {
  const auto kind = flags & Qt::MatchTypeMask;
  const bool whole = kind == Qt::MatchExactly || kind == Qt::MatchFixedString;
  // MatchFixedString ignores case unless MatchCaseSensitive is set as well.
  const bool case_matters = kind == Qt::MatchExactly || flags.testFlag(Qt::MatchCaseSensitive);
  // Both searches find the first row from the top.
  const bool from_top = start.isValid() && start.row() == 0 && start.column() == 0 &&
                        !start.parent().isValid() && start.model() == this;
  // FirstRow yields one row, searched from the top and by exact bytes, so anything else must fall
  // back. Ignoring case, "555-01" still qualifies, but "12a" does not.
  const bool answerable = (role == Qt::DisplayRole || role == Qt::EditRole) && hits == 1 &&
                          from_top && value.metaType() == QMetaType::fromType<QString>() &&
                          (whole || kind == Qt::MatchStartsWith) &&
                          (case_matters || HasNoCase(value.toString()));
  if (!answerable) return QAbstractListModel::match(start, role, value, hits, flags);
  const int row = FirstRow(value.toString(), whole);
  if (row < 0) return {};
  return {index(row)};
}

void PhoneListModel::Reload() {
  const int rows = RowsFor(book_);
  if (rows <= rows_) return;
  // The range is inclusive: growing from 3 rows to 5 announces 3 to 4. rows_ must change between
  // the begin and end calls.
  beginInsertRows(QModelIndex(), rows_, rows - 1);
  rows_ = rows;
  endInsertRows();
}

int PhoneListModel::FirstRow(const QString& text, bool whole) const {
  const auto bytes = exchange::ToWindows1251Exactly(text);
  if (!bytes) return -1;
  const auto found = whole ? book_.FindPhone(*bytes) : book_.FindPhoneStartingWith(*bytes);
  // A first hit at or past rows_ is not announced yet, and no earlier row matches, so it counts as
  // none.
  return found && *found < static_cast<std::size_t>(rows_) ? static_cast<int>(*found) : -1;
}

}  // namespace ui
