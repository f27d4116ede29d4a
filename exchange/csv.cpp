// Contacts CSV in, this program's CSV out.
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "exchange/contacts.h"
#include "exchange/entry_text.h"
#include "exchange/text_codec.h"
#include "exchange/texts.h"
#include "exchange/written_number.h"

namespace exchange {
namespace {

// What a column holds.
enum class Field {
  kFirst,
  kMiddle,
  kLast,
  kWhole,
  kAddress,
  kStreetLine,   // a street's second or third line, a flat, say
  kAddressPart,  // a city, region, postcode or country
  kPhone,
  kMobilePhone,
  kMobileFlag
};

// Header names, compared without case, and what they hold.
const QHash<QString, Field>& KnownColumns() {
  static const QHash<QString, Field> columns = [] {
    QHash<QString, Field> known;
    const auto add = [&known](std::initializer_list<const char*> names, Field field) {
      for (const char* name : names) known.insert(QString::fromUtf8(name).toCaseFolded(), field);
    };
    // This program's own, which its export writes.
    const struct {
      EntryField field;
      Field holds;
    } own[] = {{EntryField::kNumber, Field::kPhone},    {EntryField::kMobile, Field::kMobileFlag},
               {EntryField::kFirstName, Field::kFirst}, {EntryField::kPatronymic, Field::kMiddle},
               {EntryField::kSurname, Field::kLast},    {EntryField::kAddress, Field::kAddress}};
    for (const auto& [field, holds] : own) {
      known.insert(EntryCaptions().at(static_cast<int>(field)).toCaseFolded(), holds);
    }
    // Mail programs', Outlook's and Thunderbird's in English and in
    // Russian, Google's and Excel lists'.
    add({"First Name", "Given Name"}, Field::kFirst);
    add({"Middle Name", "Additional Name"}, Field::kMiddle);
    add({"Last Name", "Family Name"}, Field::kLast);
    add({"Name", "Full Name", "Display Name", "Полное имя", "Отображаемое имя", "ФИО"},
        Field::kWhole);
    add({"Home Address", "Home Street", "Address 1 - Formatted", "Address", "Домашний адрес",
         "Улица (дом. адрес)", "Улица (домашний адрес)", "Адрес (дом.)"},
        Field::kAddress);
    // Outlook's and Thunderbird's home address in parts: the street's
    // further lines, then, in their order, the city, the region, the
    // postcode and the country, as Russian addresses are written.
    add({"Home Street 2", "Home Street 3", "Home Address 2", "Улица 2 (дом. адрес)",
         "Улица 3 (дом. адрес)", "Домашний адрес 2"},
        Field::kStreetLine);
    add({"Home City", "Home County", "Home State", "Home Postal Code", "Home ZipCode",
         "Home Country", "Home Country/Region", "Город (дом. адрес)", "Область (дом. адрес)",
         "Индекс (дом. адрес)", "Страна или регион (дом. адрес)", "Город", "Область",
         "Почтовый индекс", "Индекс", "Страна"},
        Field::kAddressPart);
    add({"Home Phone",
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
    return known;
  }();
  return columns;
}

// A column of numbers whose name no list above has, by its words: one
// that says "телефон", "тел.", "phone", or names a fax or a pager (a mobile
// one where it says so too), and not its type or label. A fax's or a
// pager's number is read as any other, as a vCard's is.
std::optional<Field> PhoneColumnNamed(const QString& name) {
  const QString folded = name.toCaseFolded();
  const auto says = [&folded](std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&folded](const char* word) {
      return folded.contains(QString::fromUtf8(word));
    });
  };
  if (!says({"телефон", "тел.", "phone", "fax", "факс", "pager", "пейджер"}) ||
      says({"type", "label", "тип", "метка"})) {
    return std::nullopt;
  }
  return says({"моб", "сот", "mobile", "cell"}) ? Field::kMobilePhone : Field::kPhone;
}

// "Phone 1 - Value" and "Phone 1 - Type" (in newer files "- Label") of
// Google's export.
const QRegularExpression kNumberedPhone(QStringLiteral("^phone (\\d+) - (value|type|label)$"),
                                        QRegularExpression::CaseInsensitiveOption);

// The separator of a CSV text: the one an Excel "sep=" first line names,
// else whichever of comma, semicolon and tab the header row has most of.
// `header` is where the header row starts: past a "sep=" line.
char SeparatorOf(QByteArrayView text, qsizetype& header) {
  header = 0;
  const qsizetype end = text.indexOf('\n');
  const QByteArrayView line = text.first(end < 0 ? text.size() : end);
  static const QRegularExpression sep_line(QStringLiteral("^\"?sep=([\\x01-\\x7F])\"?\r?$"),
                                           QRegularExpression::CaseInsensitiveOption);
  if (end >= 0) {
    if (const auto match = sep_line.match(QString::fromUtf8(line)); match.hasMatch()) {
      header = end + 1;
      return static_cast<char>(match.captured(1).front().unicode());
    }
  }
  char best = ',';
  qsizetype most = line.count(',');
  for (const char candidate : {';', '\t'}) {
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

// Where ForEachRecord stopped.
struct RecordsRead {
  bool closed;      // between records, no quote open
  qsizetype lines;  // line ends passed
  qsizetype end;    // where it stopped in the text
  // Where it ended inside a quote: the line and offset of the record that
  // opened it (0 and -1 otherwise).
  qsizetype open_line = 0;
  qsizetype open_from = -1;
};

// ForEachRecord up to the end of the text or a quote that the text does
// not close.
RecordsRead ReadRecords(QByteArrayView text, char separator, qsizetype first_line,
                        std::vector<ReadProblem>& problems,
                        const std::function<bool(Record&&)>& take) {
  // No address book writes a row that large: it is left out, and its
  // fields are not kept meanwhile.
  constexpr qsizetype kLargestRow = qsizetype{16} << 20;
  QStringList record;
  qsizetype record_from = 0;
  const auto too_large = [&](qsizetype at) { return at - record_from > kLargestRow; };
  // A field is a slice of the text until a doubled quote makes it a copy.
  qsizetype field_from = 0;
  qsizetype field_to = 0;
  QByteArray copied;
  bool is_copied = false;
  const auto field = [&] {
    return QString::fromUtf8(is_copied ? QByteArrayView(copied)
                                       : text.sliced(field_from, field_to - field_from));
  };
  const auto push_field = [&](qsizetype at) {
    if (too_large(at)) {
      record.clear();
      return;
    }
    record.push_back(field());
  };
  const auto start_field = [&](qsizetype at) {
    field_from = field_to = at;
    is_copied = false;
  };
  const auto add = [&](char c, qsizetype at) {
    if (!is_copied && field_to == at) {
      field_to = at + 1;
      return;
    }
    if (!is_copied) {
      copied = text.sliced(field_from, field_to - field_from).toByteArray();
      is_copied = true;
    }
    if (!too_large(at)) copied += c;
  };
  bool quoted = false;
  bool field_started = false;
  qsizetype line = first_line;
  qsizetype record_line = first_line;
  qsizetype i = 0;
  start_field(0);
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') ++line;
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          add('"', i);
          ++i;
        } else {
          quoted = false;
        }
      } else {
        add(c, i);
      }
    } else if (c == '"' && !field_started) {
      quoted = true;
      field_started = true;
      start_field(i + 1);
    } else if (c == separator) {
      push_field(i);
      start_field(i + 1);
      field_started = false;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r') {
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        ++line;
      }
      const bool large = too_large(i);
      push_field(i);
      start_field(i + 1);
      field_started = false;
      const bool empty = record.size() == 1 && record.front().isEmpty();
      Record taken{record_line, std::move(record)};
      record = {};
      if (large) problems.push_back({record_line, Text("строка таблицы больше 16 МБ")});
      record_line = line;
      record_from = i + 1;
      if (!empty && !large && !take(std::move(taken))) {
        ++i;
        break;
      }
    } else {
      if (!field_started) start_field(i);
      add(c, i);
      field_started = true;
    }
  }
  if (quoted) {
    problems.push_back({record_line, Text("кавычка, открытая в этой строке, не закрыта "
                                          "до конца файла")});
    return {false, line - first_line, i, record_line, record_from};
  }
  const bool closed = !field_started && record.isEmpty();
  if (too_large(i)) {
    problems.push_back({record_line, Text("строка таблицы больше 16 МБ")});
  } else if (field_started || !record.isEmpty()) {
    record.push_back(field());
    take({record_line, record});
  }
  return {closed, line - first_line, i};
}

// Splits RFC 4180 text (UTF-8) into records of fields, handed to `take` one
// at a time until it returns false; `first_line` is the number of the
// text's first line. A record whose quote is never closed is left out and
// told in `problems`, and reading goes on at its next line, as a row of
// its own: one stray quote costs its row only. Past a few such quotes the
// rest is not read again (each costs a pass over what follows).
RecordsRead ForEachRecord(QByteArrayView text, char separator, qsizetype first_line,
                          std::vector<ReadProblem>& problems,
                          const std::function<bool(Record&&)>& take) {
  constexpr int kRestarts = 16;
  qsizetype offset = 0;
  qsizetype line = first_line;
  for (int restart = 0;; ++restart) {
    const RecordsRead read = ReadRecords(text.sliced(offset), separator, line, problems, take);
    // A part that was read again from a quote it did not close is not
    // known to end between rows: the quote may close in what follows.
    if (read.open_from < 0 || restart == kRestarts) {
      return {read.closed && restart == 0, line - first_line + read.lines, offset + read.end};
    }
    // The line after the one that opened the quote.
    qsizetype next = offset + read.open_from;
    while (next < text.size() && text[next] != '\n' && text[next] != '\r') ++next;
    if (next + 1 < text.size() && text[next] == '\r' && text[next + 1] == '\n') ++next;
    if (++next >= text.size()) return {false, read.open_line + 1 - first_line, text.size()};
    offset = next;
    line = read.open_line + 1;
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
  QString text = StartsAFormula(value) ? u'\'' + value : value;
  // As the vCard export writes them: a line end kept, inside quotes, and
  // every other control character (a damaged file's NUL, say) a space.
  for (QChar& c : text) {
    if (c != u'\n' && c.category() == QChar::Other_Control) c = u' ';
  }
  if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n')) return text;
  QString quoted = text;
  quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
  return u'"' + quoted + u'"';
}

}  // namespace

CsvTable::CsvTable(QByteArrayView data) {
  const std::optional<QByteArrayView> text = Utf8Text(data, converted_);
  if (!text) throw FormatError(QT_TRANSLATE_NOOP("exchange", "это не текст"));
  text_ = *text;
  qsizetype header_start = 0;
  separator_ = SeparatorOf(text_, header_start);
  const qsizetype header_line = header_start > 0 ? 2 : 1;
  std::vector<ReadProblem> ignored;
  QStringList header;
  const RecordsRead read = ForEachRecord(text_.sliced(header_start), separator_, header_line,
                                         ignored, [&header](Record&& record) {
                                           header = std::move(record.fields);
                                           return false;
                                         });
  if (header.isEmpty()) throw FormatError(QT_TRANSLATE_NOOP("exchange", "нет строки заголовков"));
  header_ = header;
  rows_ = text_.sliced(header_start + read.end);
  first_row_line_ = header_line + read.lines;
  for (qsizetype column = 0; column < header.size(); ++column) {
    const QString name = header.at(column).trimmed();
    const auto known = KnownColumns().constFind(name.toCaseFolded());
    if (known != KnownColumns().constEnd()) {
      fields_.push_back({column, static_cast<int>(*known)});
    } else if (const auto match = kNumberedPhone.match(name); match.hasMatch()) {
      NumberedPhone& phone = numbered_[match.captured(1).toInt()];
      (match.captured(2).compare(QLatin1String("value"), Qt::CaseInsensitive) == 0 ? phone.value
                                                                                   : phone.type) =
          column;
    } else if (const std::optional<Field> phone = PhoneColumnNamed(name)) {
      fields_.push_back({column, static_cast<int>(*phone)});
    }
  }
  std::sort(fields_.begin(), fields_.end());
  const bool has_phone = std::any_of(fields_.begin(), fields_.end(), [](const auto& column) {
    return column.second == static_cast<int>(Field::kPhone) ||
           column.second == static_cast<int>(Field::kMobilePhone);
  });
  if (!has_phone && numbered_.empty())
    throw FormatError(QT_TRANSLATE_NOOP("exchange", "нет столбца с номерами телефонов"));
  // This program's own export: texts it wrote behind an apostrophe come
  // back as they were.
  own_ = header == EntryCaptions();
}

std::vector<QByteArrayView> CsvTable::SplitBetweenRows(std::size_t most) const {
  // Cut after a line end with an even number of quotes before it: where a
  // well-formed table is between rows (which the reader of the part before
  // tells).
  std::vector<QByteArrayView> parts;
  qsizetype start = 0;
  qsizetype quotes = 0;  // before `start`
  for (std::size_t k = 1; k < most; ++k) {
    const auto target = static_cast<qsizetype>(static_cast<double>(rows_.size()) *
                                               static_cast<double>(k) / static_cast<double>(most));
    if (target <= start) continue;
    qsizetype at = target;
    quotes += std::count(rows_.data() + start, rows_.data() + at, '"');
    while (at < rows_.size()) {
      const qsizetype line_end = rows_.indexOf('\n', at);
      if (line_end < 0) {
        at = -1;
        break;
      }
      quotes += std::count(rows_.data() + at, rows_.data() + line_end, '"');
      at = line_end + 1;
      if (quotes % 2 == 0) break;
    }
    if (at < 0 || at >= rows_.size()) break;
    parts.push_back(rows_.sliced(start, at - start));
    start = at;
  }
  parts.push_back(rows_.sliced(start));
  return parts;
}

PartRead CsvTable::ReadRows(QByteArrayView part, qsizetype first_line,
                            std::vector<ReadProblem>& problems, const ContactSink& take) const {
  const RecordsRead read =
      ForEachRecord(part, separator_, first_line, problems, [&](Record&& record) {
        take(ContactOf(record.fields));
        return true;
      });
  return {read.closed, read.lines};
}

Contact CsvTable::ContactOf(QStringList& row) const {
  if (own_) {
    for (QString& cell : row) {
      if (cell.startsWith(u'\'') && StartsAFormula(cell.mid(1))) cell.remove(0, 1);
    }
  }
  Contact contact;
  bool mobile_flag = false;
  std::vector<Contact::Phone> phones;
  QStringList street_lines;
  QStringList address_parts;
  for (const auto& [column, field] : fields_) {
    const QString value = row.value(column).trimmed();
    switch (static_cast<Field>(field)) {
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
      case Field::kStreetLine:
        if (!value.isEmpty()) street_lines.push_back(value);
        break;
      case Field::kAddressPart:
        if (!value.isEmpty()) address_parts.push_back(value);
        break;
      case Field::kPhone:
      case Field::kMobilePhone:
        if (!value.isEmpty()) {
          phones.push_back({value, static_cast<Field>(field) == Field::kMobilePhone});
        }
        break;
      case Field::kMobileFlag:
        mobile_flag = value.compare(MobileText(true), Qt::CaseInsensitive) == 0;
        break;
    }
  }
  // Phones in the columns' order, the numbered ones after the others.
  for (const auto& [index, numbered_phone] : numbered_) {
    const bool mobile = NamesAMobile(row.value(numbered_phone.type));
    // Several numbers of one kind stand in one field, between " ::: ".
    for (const QString& number : row.value(numbered_phone.value).split(QStringLiteral(":::"))) {
      if (!number.trimmed().isEmpty()) phones.push_back({number.trimmed(), mobile});
    }
  }
  contact.address = JoinedAddress(contact.address, street_lines + address_parts);
  for (Contact::Phone& phone : phones) phone.mobile = phone.mobile || mobile_flag;
  contact.phones = std::move(phones);
  if (contact.phones.empty()) {
    // A number where no phone column is: the user hears which column.
    for (qsizetype column = 0; column < row.size() && column < header_.size(); ++column) {
      const bool taken = std::any_of(fields_.begin(), fields_.end(),
                                     [column](const auto& field) { return field.first == column; });
      if (!taken && ReadWrittenNumber(row.at(column)).kind == WrittenNumber::Kind::kWhole) {
        contact.number_elsewhere = header_.at(column).trimmed();
        break;
      }
    }
  }
  return contact;
}

void ReadCsv(QByteArrayView data, std::vector<ReadProblem>& problems, const ContactSink& take) {
  const CsvTable table(data);
  table.ReadRows(table.Rows(), table.FirstRowLine(), problems, take);
}

QByteArray CsvHeader() { return (EntryCaptions().join(u',') + QStringLiteral("\r\n")).toUtf8(); }

QByteArray WriteCsv(std::span<const phonebook::TPhoneRecord> entries) {
  return CsvHeader() + WriteCsvRows(entries);
}

QByteArray WriteCsvRows(std::span<const phonebook::TPhoneRecord> entries) {
  QString out;
  for (const phonebook::TPhoneRecord& entry : entries) {
    // The number in the number field's form, which spreadsheets take as
    // text.
    for (int field = 0; field < kEntryFields; ++field) {
      if (field > 0) out += u',';
      out += CsvField(FieldText(entry, static_cast<EntryField>(field)));
    }
    out += QStringLiteral("\r\n");
  }
  return out.toUtf8();
}

}  // namespace exchange
