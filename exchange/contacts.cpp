#include "exchange/contacts.h"

#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <set>
#include <string>

#include "exchange/text_codec.h"
#include "exchange/written_number.h"
#include "phonebook/phone_index.h"

namespace exchange {

const QStringList& EntryCaptions() {
  static const QStringList captions = {
      QStringLiteral("№ телефона"), QStringLiteral("Мобильный?"), QStringLiteral("Имя"),
      QStringLiteral("Отчество"),   QStringLiteral("Фамилия"),    QStringLiteral("Адрес"),
  };
  return captions;
}

QString MobileText(bool mobile) { return mobile ? QStringLiteral("Да") : QStringLiteral("Нет"); }

bool NamesAMobile(const QString& label) {
  for (const QString& word : {QStringLiteral("mobile"), QStringLiteral("cell"),
                              QStringLiteral("моб"), QStringLiteral("сотов")}) {
    if (label.contains(word, Qt::CaseInsensitive)) return true;
  }
  return false;
}

QString Contact::Name() const {
  if (!formatted_name.isEmpty()) return formatted_name;
  QStringList parts;
  for (const QString& part : {given_name, additional_name, family_name}) {
    if (!part.isEmpty()) parts.push_back(part);
  }
  return parts.join(u' ');
}

std::optional<Format> FormatNamed(const QString& name) {
  if (name.compare(QLatin1String("vcf"), Qt::CaseInsensitive) == 0) return Format::kVCard;
  if (name.compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0) return Format::kCsv;
  return std::nullopt;
}

std::optional<Format> FormatOfFile(const QString& path) {
  const QString extension = QFileInfo(path).suffix();
  if (extension.compare(QLatin1String("vcard"), Qt::CaseInsensitive) == 0) return Format::kVCard;
  return FormatNamed(extension);
}

std::vector<Contact> ReadContacts(QByteArrayView data) {
  std::vector<ReadProblem> problems;
  return ReadContacts(data, problems);
}

std::vector<Contact> ReadContacts(QByteArrayView data, std::vector<ReadProblem>& problems) {
  // UTF-16 is read as the same text in UTF-8, whose vCard values are then
  // read as UTF-8.
  QByteArray converted;
  QByteArrayView text = data;
  if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
    const auto decoded = DecodeText(data);
    if (!decoded) throw FormatError("испорченный текст UTF-16");
    converted = decoded->toUtf8();
    text = converted;
  }
  if (text.startsWith("\xEF\xBB\xBF")) text = text.sliced(3);  // a UTF-8 byte order mark
  qsizetype start = 0;
  while (start < text.size() && QChar::isSpace(static_cast<unsigned char>(text.at(start)))) {
    ++start;
  }
  const QByteArray opening = text.sliced(start)
                                 .first(std::min<qsizetype>(11, text.size() - start))
                                 .toByteArray()
                                 .toUpper();
  if (opening == "BEGIN:VCARD") return ReadVCards(text, problems);
  return ReadCsv(text, problems);
}

namespace {

bool HasDigit(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

// A text as an entry may hold it: control characters (line ends, NULs,
// terminal escapes) become spaces, runs of white space one space.
QString Printable(const QString& text) {
  QString printable = text;
  for (QChar& c : printable) {
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) c = u' ';
  }
  // Composed, as macOS writes letters apart from their marks ("й" as "и"
  // and a breve), so that the code page holds them.
  return printable.simplified().normalized(QString::NormalizationForm_C);
}

}  // namespace

ImportPlan PlanImport(const std::vector<Contact>& contacts, const phonebook::TPhoneBook& book) {
  // Every number stored, to look each new one up in.
  std::vector<phonebook::PhoneKey> stored;
  stored.reserve(book.Count());
  for (const phonebook::TPhoneRecord& entry : book.Records()) {
    stored.push_back(phonebook::PhoneKeyOf(entry.Phone));
  }
  std::sort(stored.begin(), stored.end());
  std::set<std::string> met;

  ImportPlan plan;
  for (const Contact& contact : contacts) {
    const QString name = contact.Name();
    QString first = Printable(contact.given_name);
    if (first.isEmpty()) first = Printable(contact.formatted_name).section(u' ', 0, 0);
    if (contact.phones.empty()) {
      plan.skipped.push_back({name, {}, SkipReason::kNoNumber});
      continue;
    }
    if (first.isEmpty()) {
      plan.skipped.push_back({name, {}, SkipReason::kNoFirstName});
      continue;
    }
    for (const Contact::Phone& phone : contact.phones) {
      const WrittenNumber number = ReadWrittenNumber(phone.number);
      if (number.kind != WrittenNumber::Kind::kWhole) {
        const SkipReason reason =
            HasDigit(phone.number) ? SkipReason::kNotRussian : SkipReason::kNoNumber;
        plan.skipped.push_back({name, phone.number, reason});
        continue;
      }
      phonebook::TPhoneRecord entry{};
      entry.Phone.Store(StoredNumber(number.text));
      const std::string key(entry.Phone.Value());
      if (std::binary_search(stored.begin(), stored.end(), phonebook::PhoneKeyOf(entry.Phone)) ||
          !met.insert(key).second) {
        plan.skipped.push_back({name, phone.number, SkipReason::kAlreadyStored});
        continue;
      }
      entry.SetMobile(phone.mobile);
      entry.FirstName.Store(ToWindows1251(first));
      entry.Patronymic.Store(ToWindows1251(Printable(contact.additional_name)));
      entry.Surname.Store(ToWindows1251(Printable(contact.family_name)));
      entry.Address.Store(ToWindows1251(Printable(contact.address)));
      plan.entries.push_back(entry);
    }
  }
  return plan;
}

}  // namespace exchange
