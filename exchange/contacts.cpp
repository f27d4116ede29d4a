#include "exchange/contacts.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>

#include "exchange/in_order.h"
#include "exchange/text_codec.h"
#include "exchange/texts.h"
#include "exchange/written_number.h"
#include "phonebook/full_number.h"

namespace exchange {

bool NamesAMobile(const QString& label) {
  for (const QString& word : {QStringLiteral("mobile"), QStringLiteral("cell"),
                              QStringLiteral("моб"), QStringLiteral("сотов")}) {
    if (label.contains(word, Qt::CaseInsensitive)) return true;
  }
  return false;
}

QString JoinedAddress(QString street, const QStringList& parts) {
  for (const QString& part : parts) {
    if (street.contains(part, Qt::CaseInsensitive)) continue;
    if (!street.isEmpty()) street += QStringLiteral(", ");
    street += part;
  }
  return street;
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

namespace {

// `data` as UTF-8 without a byte order mark: UTF-16 is read as the same
// text in UTF-8 (into `converted`), whose vCard values are then read as
// UTF-8. Throws FormatError.
QByteArrayView PlainText(QByteArrayView data, QByteArray& converted) {
  QByteArrayView text = data;
  if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
    const auto decoded = DecodeText(data);
    if (!decoded) throw FormatError(QT_TRANSLATE_NOOP("exchange", "испорченный текст UTF-16"));
    converted = decoded->toUtf8();
    text = converted;
  }
  if (text.startsWith("\xEF\xBB\xBF")) text = text.sliced(3);  // a UTF-8 byte order mark
  return text;
}

// `text` from its first character that is not white space.
QByteArrayView FromFirstNonSpace(QByteArrayView text) {
  qsizetype start = 0;
  while (start < text.size() && QChar::isSpace(static_cast<unsigned char>(text.at(start)))) {
    ++start;
  }
  return text.sliced(start);
}

// Whether `line` (the rest of a text from a line's start) begins a card.
bool BeginsACard(QByteArrayView line) {
  const QByteArrayView start = FromFirstNonSpace(line);
  return start.first(std::min<qsizetype>(11, start.size()))
             .compare("BEGIN:VCARD", Qt::CaseInsensitive) == 0;
}

// Whether `text` (as PlainText gives it) is a vCard file: a line of it
// begins a card. Lines before the first card (a card that lost its
// BEGIN) are the reader's to name; they do not make it another kind of
// file.
bool IsVCard(QByteArrayView text) {
  if (BeginsACard(text)) return true;
  for (qsizetype end = text.indexOf('\n'); end >= 0; end = text.indexOf('\n', end + 1)) {
    const QByteArrayView next = text.sliced(end + 1);
    // Only where a line starts as a card's first line does: cheap to pass.
    if (!next.isEmpty() && (next.front() == 'B' || next.front() == 'b') && BeginsACard(next)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void ReadContacts(QByteArrayView data, std::vector<ReadProblem>& problems,
                  const ContactSink& take) {
  QByteArray converted;
  const QByteArrayView text = PlainText(data, converted);
  // An empty file, such as the export of an empty book: no contact.
  if (FromFirstNonSpace(text).isEmpty()) return;
  if (IsVCard(text)) return ReadVCards(text, problems, take);
  if (IsLdif(text)) return ReadLdif(text, problems, take);
  ReadCsv(text, problems, take);
}

namespace {

qsizetype DigitsIn(const QString& text) {
  return std::count_if(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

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

// The numbers a field holds: two or more written in one, between "/", ",",
// ";" or "или", each with seven digits at least; else the field as it is.
// A dial string with a pause (a digit, a comma and digits) is one number
// with an extension.
QStringList NumbersIn(const QString& written) {
  if (HasExtension(written)) return {written};
  static const QRegularExpression between(
      QStringLiteral("\\s*(?:[/,;]|\\bили\\b)\\s*"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  const QStringList parts = written.split(between, Qt::SkipEmptyParts);
  constexpr qsizetype kFewestDigits = 7;
  const bool each_a_number = std::all_of(parts.begin(), parts.end(), [](const QString& part) {
    return DigitsIn(part) >= kFewestDigits;
  });
  return parts.size() > 1 && each_a_number ? parts : QStringList{written};
}

// A local number written without its city's code: seven digits, as a
// city's own numbers have, and no country code.
bool IsLocalNumber(const QString& written) {
  constexpr qsizetype kLocalDigits = 7;
  return !written.contains(u'+') && DigitsIn(written) == kLocalDigits;
}

// A short or service number: emergency and operators' numbers, USSD codes.
bool IsServiceNumber(const QString& written) {
  if (written.contains(u'*') || written.contains(u'#')) return true;
  const qsizetype digits = DigitsIn(written);
  constexpr qsizetype kLongestShortNumber = 6;
  return digits > 0 && digits <= kLongestShortNumber;
}

// How the user knows a stored entry: its number and name.
// Whether `word` is a Russian patronymic, by its ending: Иванович,
// Сергеевич, Ильич, Ивановна, Сергеевна, Никитична, Ильинична.
bool IsPatronymic(const QString& word) {
  static const char* const kEndings[] = {"ович", "евич", "ич", "овна", "евна", "ична", "инична"};
  const QString folded = word.toCaseFolded();
  return std::any_of(std::begin(kEndings), std::end(kEndings), [&folded](const char* ending) {
    const QString end = QString::fromUtf8(ending);
    return folded.size() > end.size() + 1 && folded.endsWith(end);
  });
}

QString Described(const phonebook::TPhoneRecord& entry) {
  QStringList parts;
  for (const EntryField field :
       {EntryField::kFirstName, EntryField::kPatronymic, EntryField::kSurname}) {
    const QString part = FieldText(entry, field).trimmed();
    if (!part.isEmpty()) parts.push_back(part);
  }
  const QString number = FieldText(entry, EntryField::kNumber);
  return parts.isEmpty() ? number : number + QStringLiteral(" «") + parts.join(u' ') + u'»';
}

}  // namespace

void ImportPlanner::Take(const Contact& contact) {
  if (watch_ != nullptr && watch_->stop.load(std::memory_order_relaxed)) throw ImportStopped{};
  Admit(Prepare(contact));
}

ImportPlan PlanImport(const std::vector<Contact>& contacts, const phonebook::TPhoneBook& book) {
  ImportPlanner planner(book);
  for (const Contact& contact : contacts) planner.Take(contact);
  return planner.Finish();
}

ReadProblem LongLine(qsizetype number) { return {number, Text("строка длиннее 1 МБ")}; }

QString UnreadLine(const QString& where, const ReadProblem& problem) {
  return Text("%1, строка %2: %3; пропущено.")
      .arg(where, QString::number(problem.line), problem.reason);
}

ImportPlanner::LookUp LookUpByPass(const phonebook::TPhoneBook& book,
                                   std::span<const phonebook::TPhoneRecord> planned) {
  phonebook::PhoneSet wanted(planned.size());
  for (const phonebook::TPhoneRecord& entry : planned) wanted.Insert(entry);
  // The first entry of each, in the book's order.
  auto first = std::make_shared<std::unordered_map<std::string, std::size_t>>();
  const auto records = book.Records();
  for (std::size_t i = 0; i < records.size() && first->size() < wanted.Size(); ++i) {
    if (wanted.Contains(records[i])) first->try_emplace(std::string(records[i].Phone.Value()), i);
  }
  return [first](std::string_view phone) -> std::optional<std::size_t> {
    const auto found = first->find(std::string(phone));
    if (found == first->end()) return std::nullopt;
    return found->second;
  };
}

ImportPlanner::Prepared ImportPlanner::Prepare(const Contact& contact) {
  Prepared prepared;
  prepared.name = Printable(contact.Name());
  QString first = Printable(contact.given_name);
  QString additional = Printable(contact.additional_name);
  QString family = Printable(contact.family_name);
  if (first.isEmpty()) {
    const QStringList words = Printable(contact.formatted_name).split(u' ', Qt::SkipEmptyParts);
    first = words.value(0);
    // A card with only its whole name: its last word is the surname; of
    // three words, a patronymic tells which order they are in.
    if (family.isEmpty() && additional.isEmpty() && words.size() == 3 && IsPatronymic(words[1])) {
      additional = words[1];
      family = words[2];
    } else if (family.isEmpty() && additional.isEmpty() && words.size() == 3 &&
               IsPatronymic(words[2])) {
      family = words[0];
      first = words[1];
      additional = words[2];
    } else if (family.isEmpty() && additional.isEmpty() && words.size() > 1) {
      family = words.back();
    }
  } else if (additional.isEmpty()) {
    // A given name written with the patronymic after it, as some address
    // books keep them together.
    const QStringList words = first.split(u' ', Qt::SkipEmptyParts);
    if (words.size() == 2 && IsPatronymic(words[1])) {
      first = words[0];
      additional = words[1];
    }
  }
  if (contact.phones.empty()) {
    prepared.whole_skip = SkipReason::kNoNumber;
    prepared.skip_detail = Printable(contact.number_elsewhere);
    return prepared;
  }
  if (first.isEmpty()) {
    QStringList numbers;
    for (const Contact::Phone& phone : contact.phones) numbers.push_back(Printable(phone.number));
    prepared.whole_skip = SkipReason::kNoFirstName;
    prepared.numbers_skipped = numbers.join(QStringLiteral(", "));
    return prepared;
  }
  EntryText text{{}, false, first, additional, family, Printable(contact.address)};
  prepared.cut = text.CutFields();
  for (const Contact::Phone& phone : contact.phones) {
    for (const QString& written : NumbersIn(phone.number)) {
      Prepared::Number& made = prepared.numbers.emplace_back();
      made.written = written;
      const WrittenNumber number = ReadWrittenNumber(written);
      made.whole = number.kind == WrittenNumber::Kind::kWhole;
      made.read = number;
      if (!made.whole) continue;
      text.number = number.text;
      text.mobile = phone.mobile;
      made.entry = text.ToRecord();
    }
  }
  return prepared;
}

void ImportPlanner::Admit(const Prepared& prepared) {
  if (watch_ != nullptr) watch_->taken.fetch_add(1, std::memory_order_relaxed);
  if (prepared.whole_skip) {
    plan_.skipped.push_back(
        {prepared.name, prepared.numbers_skipped, *prepared.whole_skip, prepared.skip_detail});
    return;
  }
  const phonebook::TPhoneRecord* taken = nullptr;
  for (const Prepared::Number& number : prepared.numbers) {
    // Made only for a skip, which tells the number.
    const auto written = [&number] { return Printable(number.written); };
    if (!number.whole) {
      const QString shown = written();
      const WrittenNumber::Kind kind = number.read.kind;
      if (!HasExtension(shown) &&
          (kind == WrittenNumber::Kind::kTooShort || kind == WrittenNumber::Kind::kTooLong)) {
        plan_.skipped.push_back(
            {prepared.name, shown,
             kind == WrittenNumber::Kind::kTooShort ? SkipReason::kTooShort : SkipReason::kTooLong,
             QString::number(number.read.text.size())});
        continue;
      }
      const SkipReason reason = HasExtension(shown)        ? SkipReason::kExtension
                                : IsServiceNumber(shown)   ? SkipReason::kServiceNumber
                                : IsLocalNumber(shown)     ? SkipReason::kNoAreaCode
                                : HasDigit(number.written) ? SkipReason::kNotRussian
                                                           : SkipReason::kNoNumber;
      plan_.skipped.push_back({prepared.name, shown, reason});
      continue;
    }
    const std::string_view phone = number.entry.Phone.Value();
    if (const auto stored = look_up_ ? look_up_(phone) : book_.FindPhone(phone)) {
      const phonebook::TPhoneRecord& entry = book_.At(*stored);
      const bool same_names = entry.FirstName.Value() == number.entry.FirstName.Value() &&
                              entry.Patronymic.Value() == number.entry.Patronymic.Value() &&
                              entry.Surname.Value() == number.entry.Surname.Value();
      if (same_names) {
        ++plan_.stored_as_they_are;
      } else {
        plan_.skipped.push_back(
            {prepared.name, written(), SkipReason::kAlreadyStored, Described(entry)});
      }
      continue;
    }
    if (const auto earlier = planned_.InsertOrValue(
            number.entry, static_cast<std::uint32_t>(plan_.entries.size()))) {
      plan_.skipped.push_back(
          {prepared.name, written(), SkipReason::kRepeated, Described(plan_.entries[*earlier])});
      continue;
    }
    plan_.entries.push_back(number.entry);
    taken = &number.entry;
  }
  // Told once a contact, for the first of its entries taken.
  if (taken == nullptr) return;
  for (const EntryField field : prepared.cut) {
    plan_.cut.push_back({prepared.name, field, FieldText(*taken, field)});
  }
}

std::size_t ImportPlanner::TakeAll(QByteArrayView data, std::vector<ReadProblem>& problems,
                                   std::size_t parts) {
  QByteArray converted;
  const QByteArrayView text = PlainText(data, converted);
  // An empty file, such as the export of an empty book: no contact.
  if (FromFirstNonSpace(text).isEmpty()) return 0;
  const unsigned threads = WorkThreads();
  // Below a few megabytes threads gain nothing.
  constexpr qsizetype kWorthSplitting = qsizetype{4} << 20;
  if (parts == 0) parts = text.size() < kWorthSplitting || threads == 1 ? 1 : threads * 32;
  // Room for an entry a card or row, made once: pages of it that are not
  // filled are not taken from memory, and the entries are not moved.
  if (IsVCard(text)) {
    std::size_t cards = 0;
    for (qsizetype at = text.indexOf("BEGIN:VCARD"); at >= 0;
         at = text.indexOf("BEGIN:VCARD", at + 1)) {
      ++cards;
    }
    plan_.entries.reserve(plan_.entries.size() + cards);
    planned_.Reserve(plan_.entries.size() + cards);
    return TakeInParts(SplitBetweenCards(text, parts), 1, ReadVCardPart, threads, problems);
  }
  if (IsLdif(text)) {
    std::size_t read = 0;
    ReadLdif(text, problems, [this, &read](Contact&& contact) {
      ++read;
      Take(contact);
    });
    return read;
  }
  const CsvTable table(text);
  const std::size_t rows =
      static_cast<std::size_t>(std::count(table.Rows().begin(), table.Rows().end(), '\n')) + 1;
  plan_.entries.reserve(plan_.entries.size() + rows);
  // Made once as well: a set grown by doubling holds its old table and the
  // new one at once.
  planned_.Reserve(plan_.entries.size() + rows);
  return TakeInParts(
      table.SplitBetweenRows(parts), table.FirstRowLine(),
      [&table](QByteArrayView part, qsizetype first_line, std::vector<ReadProblem>& found,
               const ContactSink& take) { return table.ReadRows(part, first_line, found, take); },
      threads, problems);
}

std::size_t ImportPlanner::TakeInParts(const std::vector<QByteArrayView>& parts,
                                       qsizetype first_line, const PartReader& read,
                                       unsigned threads, std::vector<ReadProblem>& problems) {
  std::size_t taken = 0;
  const auto take = [this, &taken](Contact&& contact) {
    Take(contact);
    ++taken;
  };
  if (parts.size() == 1) {
    read(parts.front(), first_line, problems, take);
    return taken;
  }
  // The parts are read and prepared on several threads, each from line 1
  // of its own, and admitted here in order.
  struct Result {
    std::vector<Prepared> contacts;
    std::vector<ReadProblem> problems;
    PartRead read{};
    bool failed = false;
  };
  std::optional<std::size_t> read_as_one_from;
  bool stopped = false;
  qsizetype line = first_line;  // where the next part starts
  std::size_t i = 0;
  MakeInOrder<Result>(
      parts.size(), threads,
      [&](std::size_t part) {
        Result result;
        try {
          result.read = read(parts[part], 1, result.problems, [&](Contact&& contact) {
            // A stopped import reads no further.
            if (watch_ != nullptr && watch_->stop.load(std::memory_order_relaxed)) {
              throw ImportStopped{};
            }
            result.contacts.push_back(Prepare(contact));
          });
        } catch (...) {
          // Read again as one below, where its error has its say.
          result.failed = true;
        }
        return result;
      },
      [&](Result&& result) {
        if (watch_ != nullptr && watch_->stop.load(std::memory_order_relaxed)) {
          stopped = true;
          return false;
        }
        if (result.failed || (!result.read.closed && i + 1 < parts.size())) {
          read_as_one_from = i;
          return false;
        }
        for (const Prepared& contact : result.contacts) Admit(contact);
        taken += result.contacts.size();
        for (ReadProblem& problem : result.problems) {
          problem.line += line - 1;
          problems.push_back(std::move(problem));
        }
        line += result.read.lines;
        if (part_taken_) part_taken_(parts[i]);
        ++i;
        return true;
      });
  if (stopped) throw ImportStopped{};
  if (read_as_one_from) {
    // Something crossed a cut: the rest is read as one, as a single reader
    // would have read it from there.
    const char* const from = parts[*read_as_one_from].data();
    const char* const end = parts.back().data() + parts.back().size();
    read(QByteArrayView(from, end - from), line, problems, take);
  }
  return taken;
}

}  // namespace exchange
