#include "ui/phone_list_model.h"

#include <limits>

#include "ui/text_codec.h"

namespace ui {

PhoneListModel::PhoneListModel(const phonebook::TPhoneBook& book, QObject* parent)
    : QAbstractListModel(parent), book_(book) {}

int PhoneListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // A view counts rows in int; a phone book beyond that shows its first rows.
  return static_cast<int>(std::min<std::size_t>(book_.Count(), std::numeric_limits<int>::max()));
}

QVariant PhoneListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() ||
      (role != Qt::DisplayRole && role != Qt::EditRole)) {
    return {};
  }
  return FromWindows1251(book_.At(static_cast<std::size_t>(index.row())).Phone.Value());
}

void PhoneListModel::Reload() {
  beginResetModel();
  endResetModel();
}

int PhoneListModel::FirstRowStartingWith(const QString& prefix) const {
  const std::string wanted = ToWindows1251(prefix);
  const auto records = book_.Records();
  const int rows = rowCount();
  for (int row = 0; row < rows; ++row) {
    if (records[static_cast<std::size_t>(row)].Phone.Value().starts_with(wanted)) return row;
  }
  return -1;
}

}  // namespace ui
