// Contacts CSV in, this program's CSV out.
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <utility>

#include "exchange/contacts.h"
#include "exchange/text_codec.h"
#include "phonebook/full_number.h"

namespace exchange {
namespace {

// What a column holds.
enum class Field { kFirst, kMiddle, kLast, kWhole, kAddress, kPhone, kMobilePhone, kMobileFlag };

// Header names, compared without case, and what they hold.
const QHash<QString, Field>& KnownColumns() {
  static const QHash<QString, Field> columns = [] {
    QHash<QString, Field> known;
    const auto add = [&known](std::initializer_list<const char*> names, Field field) {
      for (const char* name : names) known.insert(QString::fromUtf8(name).toCaseFolded(), field);
    };
    // This program's own, mail programs', Outlook's and Thunderbird's in
    // English and in Russian, Google's and Excel lists'.
    add({"Имя", "First Name", "Given Name"}, Field::kFirst);
    add({"Отчество", "Middle Name", "Additional Name"}, Field::kMiddle);
    add({"Фамилия", "Last Name", "Family Name"}, Field::kLast);
    add({"Name", "Full Name", "Display Name", "Полное имя", "Отображаемое имя", "ФИО"},
        Field::kWhole);
    add({"Адрес", "Home Address", "Home Street", "Address 1 - Formatted", "Address",
         "Домашний адрес", "Улица (дом. адрес)", "Улица (домашний адрес)", "Адрес (дом.)"},
        Field::kAddress);
    add({"№ телефона",
         "Home Phone",
         "Home Phone 2",
         "Work Phone",
         "Business Phone",
         "Business Phone 2",
         "Primary Phone",
         "Phone",
         "Other Phone",
         "Car Phone",
         "Company Main Phone",
         "Assistant's Phone",
         "Callback",
         "Radio Phone",
         "ISDN",
         "TTY/TDD Phone",
         "Телефон",
         "Домашний телефон",
         "Телефон дом. 2",
         "Домашний телефон 2",
         "Рабочий телефон",
         "Рабочий телефон 2",
         "Телефон раб. 2",
         "Основной телефон",
         "Другой телефон",
         "Телефон в машине",
         "Основной телефон организации",
         "Телефон помощника",
         "Обратный вызов",
         "Радиотелефон",
         "Телефон ISDN"},
        Field::kPhone);
    add({"Mobile Number", "Mobile Phone", "Mobile", "Телефон переносной", "Мобильный телефон",
         "Сотовый телефон", "Мобильный"},
        Field::kMobilePhone);
    add({"Мобильный?"}, Field::kMobileFlag);
    return known;
  }();
  return columns;
}

// "Phone 1 - Value" and "Phone 1 - Type" (in newer files "- Label") of
// Google's export.
const QRegularExpression kNumberedPhone(QStringLiteral("^phone (\\d+) - (value|type|label)$"),
                                        QRegularExpression::CaseInsensitiveOption);

// The separator of a CSV text: the one an Excel "sep=" first line names,
// else whichever of comma, semicolon and tab the header row has most of.
// `header` starts past a "sep=" line.
QChar SeparatorOf(const QString& text, qsizetype& header) {
  header = 0;
  static const QRegularExpression sep_line(QStringLiteral("^\"?sep=(.)\"?\\r?\n"),
                                           QRegularExpression::CaseInsensitiveOption);
  if (const auto match = sep_line.match(text); match.hasMatch()) {
    header = match.capturedLength(0);
    return match.captured(1).front();
  }
  const qsizetype end = text.indexOf(u'\n');
  const QStringView line = QStringView(text).first(end < 0 ? text.size() : end);
  QChar best = u',';
  qsizetype most = line.count(u',');
  for (const QChar candidate : {QChar(u';'), QChar(u'\t')}) {
    if (line.count(candidate) > most) {
      best = candidate;
      most = line.count(candidate);
    }
  }
  return best;
}

// A record of a CSV text and the line it starts on.
struct Record {
  qsizetype line;
  QStringList fields;
};

// Splits RFC 4180 text into records of fields, handed to `take` one at a
// time; `first_line` is the number of the text's first line. A record
// whose quote is never closed is left out and told in `problems`.
void ForEachRecord(const QString& text, QChar separator, qsizetype first_line,
                   std::vector<ReadProblem>& problems, const std::function<void(Record&&)>& take) {
  QStringList record;
  QString field;
  bool quoted = false;
  bool field_started = false;
  qsizetype line = first_line;
  qsizetype record_line = first_line;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c == u'\n') ++line;
    if (quoted) {
      if (c == u'"') {
        if (i + 1 < text.size() && text.at(i + 1) == u'"') {
          field += u'"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
    } else if (c == u'"' && !field_started) {
      quoted = true;
      field_started = true;
    } else if (c == separator) {
      record.push_back(field);
      field.clear();
      field_started = false;
    } else if (c == u'\n' || c == u'\r') {
      if (c == u'\r') {
        if (i + 1 < text.size() && text.at(i + 1) == u'\n') ++i;
        ++line;
      }
      record.push_back(field);
      if (!(record.size() == 1 && record.front().isEmpty())) take({record_line, record});
      record.clear();
      field.clear();
      field_started = false;
      record_line = line;
    } else {
      field += c;
      field_started = true;
    }
  }
  if (quoted) {
    problems.push_back({record_line, QStringLiteral("кавычка, открытая в этой строке, не закрыта "
                                                    "до конца файла")});
  } else if (field_started || !record.isEmpty()) {
    record.push_back(field);
    take({record_line, record});
  }
}

// What a spreadsheet takes a cell beginning with for a formula.
bool StartsAFormula(const QString& text) {
  return !text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front());
}

// Quotes a field when RFC 4180 asks for it. A text a spreadsheet would take
// for a formula is written behind an apostrophe, which spreadsheets show as
// text and this program's own import takes away again.
QString CsvField(const QString& value) {
  const QString text = StartsAFormula(value) ? u'\'' + value : value;
  if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
      !text.contains(u'\r')) {
    return text;
  }
  QString quoted = text;
  quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
  return u'"' + quoted + u'"';
}

}  // namespace

void ReadCsv(QByteArrayView data, std::vector<ReadProblem>& problems, const ContactSink& take) {
  const std::optional<QString> decoded = DecodeText(data);
  if (!decoded) throw FormatError("это не текст");
  qsizetype header_start = 0;
  const QChar separator = SeparatorOf(*decoded, header_start);
  // Which column holds what; numbered phones pair their value and type.
  struct NumberedPhone {
    qsizetype value = -1, type = -1;
  };
  QMap<qsizetype, Field> fields;
  QMap<int, NumberedPhone> numbered;
  bool have_header = false;
  bool own = false;
  const auto read_header = [&](const QStringList& header) {
    for (qsizetype column = 0; column < header.size(); ++column) {
      const QString name = header.at(column).trimmed();
      const auto known = KnownColumns().constFind(name.toCaseFolded());
      if (known != KnownColumns().constEnd()) {
        fields.insert(column, *known);
      } else if (const auto match = kNumberedPhone.match(name); match.hasMatch()) {
        NumberedPhone& phone = numbered[match.captured(1).toInt()];
        (match.captured(2).compare(QLatin1String("value"), Qt::CaseInsensitive) == 0 ? phone.value
                                                                                     : phone.type) =
            column;
      }
    }
    const bool has_phone = std::any_of(fields.begin(), fields.end(), [](Field f) {
      return f == Field::kPhone || f == Field::kMobilePhone;
    });
    if (!has_phone && numbered.isEmpty()) throw FormatError("нет столбца с номерами телефонов");
    // This program's own export: texts it wrote behind an apostrophe come
    // back as they were.
    own = header == EntryCaptions();
  };
  ForEachRecord(decoded->sliced(header_start), separator, header_start > 0 ? 2 : 1, problems,
                [&](Record&& record) {
                  if (!std::exchange(have_header, true)) return read_header(record.fields);
                  QStringList& row = record.fields;
                  if (own) {
                    for (QString& cell : row) {
                      if (cell.startsWith(u'\'') && StartsAFormula(cell.mid(1))) cell.remove(0, 1);
                    }
                  }
                  Contact contact;
                  bool mobile_flag = false;
                  std::vector<Contact::Phone> phones;
                  for (auto it = fields.begin(); it != fields.end(); ++it) {
                    const QString value = row.value(it.key()).trimmed();
                    switch (it.value()) {
                      case Field::kFirst:
                        contact.given_name = value;
                        break;
                      case Field::kMiddle:
                        contact.additional_name = value;
                        break;
                      case Field::kLast:
                        contact.family_name = value;
                        break;
                      case Field::kWhole:
                        contact.formatted_name = value;
                        break;
                      case Field::kAddress:
                        if (contact.address.isEmpty()) contact.address = value;
                        break;
                      case Field::kPhone:
                      case Field::kMobilePhone:
                        if (!value.isEmpty())
                          phones.push_back({value, it.value() == Field::kMobilePhone});
                        break;
                      case Field::kMobileFlag:
                        mobile_flag = value.compare(MobileText(true), Qt::CaseInsensitive) == 0;
                        break;
                    }
                  }
                  // Phones in the columns' order, the numbered ones after the others.
                  for (const NumberedPhone& numbered_phone : numbered) {
                    const bool mobile = NamesAMobile(row.value(numbered_phone.type));
                    // Several numbers of one kind stand in one field, between " ::: ".
                    for (const QString& number :
                         row.value(numbered_phone.value).split(QStringLiteral(":::"))) {
                      if (!number.trimmed().isEmpty()) phones.push_back({number.trimmed(), mobile});
                    }
                  }
                  for (Contact::Phone& phone : phones) phone.mobile = phone.mobile || mobile_flag;
                  contact.phones = std::move(phones);
                  take(std::move(contact));
                });
  if (!have_header) throw FormatError("нет строки заголовков");
}

QByteArray CsvHeader() { return (EntryCaptions().join(u',') + QStringLiteral("\r\n")).toUtf8(); }

QByteArray WriteCsv(std::span<const phonebook::TPhoneRecord> entries) {
  return CsvHeader() + WriteCsvRows(entries);
}

QByteArray WriteCsvRows(std::span<const phonebook::TPhoneRecord> entries) {
  QString out;
  for (const phonebook::TPhoneRecord& entry : entries) {
    const QStringList row = {
        // The number field's form, which spreadsheets take as text.
        CsvField(FromWindows1251(phonebook::FullNumber(entry))),
        MobileText(entry.IsMobile()),
        CsvField(FromWindows1251(entry.FirstName.Value())),
        CsvField(FromWindows1251(entry.Patronymic.Value())),
        CsvField(FromWindows1251(entry.Surname.Value())),
        CsvField(FromWindows1251(entry.Address.Value())),
    };
    out += row.join(u',') + QStringLiteral("\r\n");
  }
  return out.toUtf8();
}

}  // namespace exchange
