// An entry's six fields as the window shows them: their one list, their
// captions, and the conversions between an entry and its texts.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "phonebook/phone_record.h"

namespace exchange {

// The fields in the order of the record.
enum class EntryField { kNumber, kMobile, kFirstName, kPatronymic, kSurname, kAddress };
inline constexpr int kEntryFields = 6;

// The window's captions of the fields, in that order: "№ телефона",
// "Мобильный?", "Имя", "Отчество", "Фамилия", "Адрес". The CSV export's
// header is made of them, and its import knows its own files by them.
const QStringList& EntryCaptions();

// The mobile flag as the window's selector shows it: "Да" or "Нет".
QString MobileText(bool mobile);

// One field of `entry` as the window shows it: the number whole where the
// entry keeps its last two digits, else as stored; the mobile flag as
// MobileText; the texts decoded from the entries' code page.
QString FieldText(const phonebook::TPhoneRecord& entry, EntryField field);

// The six texts of an entry.
struct EntryText {
  QString number;  // the number field's form, 8-(ddd)-ddd-dd-dd, or the stored one
  bool mobile = false;
  QString first_name, patronymic, surname, address;

  static EntryText Of(const phonebook::TPhoneRecord& entry);

  // The entry the add button makes of these texts: each in the entries'
  // code page, "?" for what it cannot hold, cut to its slot; the number
  // stored in its 15-character form with its last two digits beside it
  // where the texts leave room.
  phonebook::TPhoneRecord ToRecord() const;

  // The texts ToRecord cuts to their slots (the names over 20 characters,
  // the address over 50).
  std::vector<EntryField> CutFields() const;
};

}  // namespace exchange
