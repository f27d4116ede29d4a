// The phone picker's items, read straight from the phone book.
#pragma once

#include <QAbstractListModel>

#include "phonebook/phone_book.h"

namespace ui {

// Row i is the stored phone number of entry i. Nothing is copied: a row's
// text is made when the view asks for it. The rows follow the book when
// told to (Reload), so views always hear of new rows before they see them.
class PhoneListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit PhoneListModel(const phonebook::TPhoneBook& book, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  // The look-ups a combo box makes (the first row holding a text, or
  // beginning with it) come from the phone book's own search instead of a
  // walk through every row; any other look-up is the base class's.
  QModelIndexList match(const QModelIndex& start, int role, const QVariant& value, int hits = 1,
                        Qt::MatchFlags flags = Qt::MatchFlags(Qt::MatchStartsWith |
                                                              Qt::MatchWrap)) const override;

  // Adds the rows of the entries appended to the book since the last call.
  void Reload();

 private:
  // The first row whose number is `text`, or begins with it; -1 for none.
  int FirstRow(const QString& text, bool whole) const;

  const phonebook::TPhoneBook& book_;
  int rows_ = 0;
};

}  // namespace ui
