/*
 * Turns a phone record into the Unicode texts a user sees, and such texts back into a record in
 * Windows-1251. FieldText decodes one field, and EntryText::Of gathers the texts through it.
 * ToRecord encodes them again and hands the bytes to MakeEntry, while CutFields repeats that
 * conversion to measure what would be stored.
 */
#include "exchange/entry_text.h"

#include "exchange/text_codec.h"
#include "phonebook/full_number.h"

namespace exchange {

// Data, not messages: a CSV file's header is made of the captions, and this
// program knows its own files by them, so they are not translated.
const QStringList& EntryCaptions() {
  // Built on the first call and shared afterwards. The order must stay that of EntryField, whose
  // values serve as indexes into this list.
  static const QStringList captions = {
      QStringLiteral("№ телефона"), QStringLiteral("Мобильный?"), QStringLiteral("Имя"),
      QStringLiteral("Отчество"),   QStringLiteral("Фамилия"),    QStringLiteral("Адрес"),
  };
  return captions;
}

QString MobileText(bool mobile) { return mobile ? QStringLiteral("Да") : QStringLiteral("Нет"); }

QString FieldText(const phonebook::TPhoneRecord& entry, EntryField field) {
  switch (field) {
    case EntryField::kNumber:
      return FromWindows1251(phonebook::FullNumber(entry));
    case EntryField::kMobile:
      return MobileText(entry.IsMobile());
    case EntryField::kFirstName:
      return FromWindows1251(entry.FirstName.Value());
    case EntryField::kPatronymic:
      return FromWindows1251(entry.Patronymic.Value());
    case EntryField::kSurname:
      return FromWindows1251(entry.Surname.Value());
    case EntryField::kAddress:
      return FromWindows1251(entry.Address.Value());
  }
  // Reached only by a value outside the enumerators, which gives an empty text.
  return {};
}

EntryText EntryText::Of(const phonebook::TPhoneRecord& entry) {
  // Filled by position, so the order must follow EntryText's members. The flag is taken as a bool,
  // since FieldText would give its word.
  return {FieldText(entry, EntryField::kNumber),    entry.IsMobile(),
          FieldText(entry, EntryField::kFirstName), FieldText(entry, EntryField::kPatronymic),
          FieldText(entry, EntryField::kSurname),   FieldText(entry, EntryField::kAddress)};
}

phonebook::TPhoneRecord EntryText::ToRecord() const {
  // The array keeps the converted bytes alive until MakeEntry returns.
  const std::string texts[] = {ToWindows1251(number), ToWindows1251(first_name),
                               ToWindows1251(patronymic), ToWindows1251(surname),
                               ToWindows1251(address)};
  return phonebook::MakeEntry({.number = texts[0],
                               .mobile = mobile,
                               .first_name = texts[1],
                               .patronymic = texts[2],
                               .surname = texts[3],
                               .address = texts[4]});
}

std::vector<EntryField> EntryText::CutFields() const {
  const struct {
    EntryField field;
    const QString& text;
    std::size_t capacity;
  } texts[] = {{EntryField::kFirstName, first_name, phonebook::kNameCapacity},
               {EntryField::kPatronymic, patronymic, phonebook::kNameCapacity},
               {EntryField::kSurname, surname, phonebook::kNameCapacity},
               {EntryField::kAddress, address, phonebook::kAddressCapacity}};
  std::vector<EntryField> cut;
  for (const auto& t : texts) {
    // Counted in encoded bytes, not UTF-16 units: with a capacity of 20, 19 Russian letters and an
    // emoji are 21 units but 20 bytes once the emoji is "?", so nothing is reported.
    if (ToWindows1251(t.text).size() > t.capacity) cut.push_back(t.field);
  }
  return cut;
}

}  // namespace exchange
