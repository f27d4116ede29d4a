#include "exchange/contacts.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <set>
#include <string>

#include "exchange/text_codec.h"
#include "exchange/written_number.h"
#include "phonebook/full_number.h"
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
  std::vector<Contact> contacts;
  ReadContacts(data, problems,
               [&contacts](Contact&& contact) { contacts.push_back(std::move(contact)); });
  return contacts;
}

void ReadContacts(QByteArrayView data, std::vector<ReadProblem>& problems,
                  const ContactSink& take) {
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
  // An empty file, such as the export of an empty book: no contact.
  if (start == text.size()) return;
  const QByteArray opening = text.sliced(start)
                                 .first(std::min<qsizetype>(11, text.size() - start))
                                 .toByteArray()
                                 .toUpper();
  if (opening == "BEGIN:VCARD") return ReadVCards(text, problems, take);
  ReadCsv(text, problems, take);
}

namespace {

bool HasDigit(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

// Whether Printable would leave `text` as it is: no control or format
// character, no mark, no white space but single spaces between words. Most
// texts are; they are shared, not copied.
bool IsPrintable(QStringView text) {
  bool after_space = true;  // a space at the start is one too many
  for (const QChar c : text) {
    bool space = false;
    if (c.unicode() < 0x80) {
      if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
      space = c == u' ';
    } else {
      const QChar::Category category = c.category();
      if (category == QChar::Other_Control || category == QChar::Other_Format || c.isMark() ||
          c.isSpace()) {
        return false;
      }
    }
    if (space && after_space) return false;
    after_space = space;
  }
  return text.isEmpty() || !after_space;
}

// A text as an entry may hold it: control characters (line ends, NULs,
// terminal escapes) become spaces, runs of white space one space.
QString Printable(const QString& text) {
  if (IsPrintable(text)) return text;
  QString printable = text;
  for (QChar& c : printable) {
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) c = u' ';
  }
  // Composed, as macOS writes letters apart from their marks ("й" as "и"
  // and a breve), so that the code page holds them; only a text with a
  // mark can change.
  printable = printable.simplified();
  if (std::none_of(printable.begin(), printable.end(), [](QChar c) { return c.isMark(); })) {
    return printable;
  }
  return printable.normalized(QString::NormalizationForm_C);
}

}  // namespace

namespace {

// A number written with an extension: "… доб. 123", "ext. 5", "x12", or a
// pause for one (",", ";", "p", "w" between digits).
bool HasExtension(const QString& written) {
  static const QRegularExpression extension(
      QStringLiteral("(доб|ext|\\d\\s*[xх#]\\s*\\d|\\d[,;pw]+\\d)"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  return extension.match(written).hasMatch();
}

// A short or service number: emergency and operators' numbers, USSD codes.
bool IsServiceNumber(const QString& written) {
  if (written.contains(u'*') || written.contains(u'#')) return true;
  qsizetype digits = 0;
  for (const QChar c : written) digits += c.isDigit() ? 1 : 0;
  constexpr qsizetype kLongestShortNumber = 6;
  return digits > 0 && digits <= kLongestShortNumber;
}

// How the user knows a stored entry: its number and name.
QString Described(const phonebook::TPhoneRecord& entry) {
  QStringList parts;
  for (const auto* slot : {&entry.FirstName, &entry.Patronymic, &entry.Surname}) {
    const QString part = FromWindows1251(slot->Value()).trimmed();
    if (!part.isEmpty()) parts.push_back(part);
  }
  const QString number = FromWindows1251(phonebook::FullNumber(entry));
  return parts.isEmpty() ? number : number + QStringLiteral(" «") + parts.join(u' ') + u'»';
}

}  // namespace

ImportPlan PlanImport(const std::vector<Contact>& contacts, const phonebook::TPhoneBook& book) {
  ImportPlanner planner(book);
  for (const Contact& contact : contacts) planner.Take(contact);
  return planner.Finish();
}

void ImportPlanner::Take(const Contact& contact) {
  // Made only for a skip, which names the contact.
  const auto name = [&contact] { return Printable(contact.Name()); };
  QString first = Printable(contact.given_name);
  if (first.isEmpty()) first = Printable(contact.formatted_name).section(u' ', 0, 0);
  if (contact.phones.empty()) {
    plan_.skipped.push_back({name(), {}, SkipReason::kNoNumber});
    return;
  }
  if (first.isEmpty()) {
    QStringList numbers;
    for (const Contact::Phone& phone : contact.phones) numbers.push_back(Printable(phone.number));
    plan_.skipped.push_back({name(), numbers.join(QStringLiteral(", ")), SkipReason::kNoFirstName});
    return;
  }
  for (const Contact::Phone& phone : contact.phones) {
    const WrittenNumber number = ReadWrittenNumber(phone.number);
    const auto written = [&phone] { return Printable(phone.number); };
    if (number.kind != WrittenNumber::Kind::kWhole) {
      const SkipReason reason = HasExtension(written())      ? SkipReason::kExtension
                                : IsServiceNumber(written()) ? SkipReason::kServiceNumber
                                : HasDigit(phone.number)     ? SkipReason::kNotRussian
                                                             : SkipReason::kNoNumber;
      plan_.skipped.push_back({name(), written(), reason});
      continue;
    }
    const std::string key = StoredNumber(number.text);
    if (const auto stored = book_.FindPhone(key)) {
      plan_.skipped.push_back(
          {name(), written(), SkipReason::kAlreadyStored, Described(book_.At(*stored))});
      continue;
    }
    if (!met_.insert(key).second) {
      plan_.skipped.push_back({name(), written(), SkipReason::kRepeated});
      continue;
    }
    phonebook::TPhoneRecord entry{};
    entry.SetMobile(phone.mobile);
    entry.FirstName.Store(ToWindows1251(first));
    entry.Patronymic.Store(ToWindows1251(Printable(contact.additional_name)));
    entry.Surname.Store(ToWindows1251(Printable(contact.family_name)));
    entry.Address.Store(ToWindows1251(Printable(contact.address)));
    phonebook::StoreFullNumber(entry, ToWindows1251(number.text));
    plan_.entries.push_back(entry);
  }
}

}  // namespace exchange
