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
  const auto index = book_.FindPhoneStartingWith(ToWindows1251(prefix));
  return index && *index < static_cast<std::size_t>(rowCount()) ? static_cast<int>(*index) : -1;
}

}  // namespace ui
