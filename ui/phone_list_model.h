// The phone picker's items, read straight from the phone book.
#pragma once

#include <QAbstractListModel>

#include "phonebook/phone_book.h"

namespace ui {

// Row i is the stored phone number of entry i. Nothing is copied: a row's
// text is made when the view asks for it.
class PhoneListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit PhoneListModel(const phonebook::TPhoneBook& book, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  // Makes the rows follow the phone book again after entries were added.
  void Reload();

  // The first row whose number begins with `prefix`, compared byte for
  // byte in the phone book's code page, or -1.
  int FirstRowStartingWith(const QString& prefix) const;

 private:
  const phonebook::TPhoneBook& book_;
};

}  // namespace ui
