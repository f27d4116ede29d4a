#include "exchange/transfer.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "exchange/in_order.h"
#include "exchange/text_codec.h"
#include "exchange/texts.h"
#include "phonebook/data_file.h"
#include "phonebook/io_error.h"
#include "phonebook/shared_folder.h"
#include "phonebook/whole_file.h"
#include "reports/data_file_reports.h"
#include "reports/outside_text.h"

namespace exchange {
namespace {

const QString kDataFile = QString::fromLatin1(phonebook::kDataFileName);

// Longer than any line a reader takes (a CSV row, which may hold line
// ends in its quotes, is the longest): a file this long without a line
// end is no contacts file.
constexpr qint64 kLongestRun = qint64{16} << 20;

// Reads `in` to its end or to `most` bytes, in steps: memory grows with
// what is there, not with the bound (a read of `most` at once would take
// it all first). Stops, and says so in `endless`, at a run of kLongestRun
// bytes without a line end (/dev/zero, a disk image).
QByteArray ReadUpTo(QIODevice& in, qint64 most, bool& endless) {
  constexpr qint64 kStep = qint64{1} << 20;
  QByteArray data;
  qint64 since_line_end = 0;
  endless = false;
  while (data.size() < most) {
    const QByteArray step = in.read(std::min(kStep, most - data.size()));
    if (step.isEmpty()) break;
    // A file's size, where it has one, is known room, once its first step
    // shows lines: no room is taken for a file of one endless line.
    if (data.isEmpty() && in.size() > step.size() && (step.contains('\n') || step.contains('\r'))) {
      data.reserve(std::min(in.size(), most));
    }
    const qsizetype last_end = std::max(step.lastIndexOf('\n'), step.lastIndexOf('\r'));
    since_line_end = last_end < 0 ? since_line_end + step.size() : step.size() - last_end - 1;
    data += step;
    if (since_line_end > kLongestRun) {
      endless = true;
      break;
    }
  }
  return data;
}

// Whether `text` has a run of more than kLongestRun bytes without a line
// end, which no reader takes.
bool HasEndlessRun(QByteArrayView text) {
  qsizetype since_line_end = 0;
  for (const char c : text) {
    since_line_end = c == '\n' || c == '\r' ? 0 : since_line_end + 1;
    if (since_line_end > kLongestRun) return true;
  }
  return false;
}

// Gives the pages of `part`, of a mapped file, back to the system; they are
// read from the file again where they are looked at once more.
void LetGo(QByteArrayView part) {
  static const auto kPage = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(part.data());
  const std::uintptr_t from = (begin + kPage - 1) / kPage * kPage;
  const std::uintptr_t to = (begin + static_cast<std::uintptr_t>(part.size())) / kPage * kPage;
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

// Each reason for a skip in the words of a skip's line, and in those of
// the summary's count.
struct ReasonWords {
  SkipReason reason;
  const char* said;
  const char* counted;
};
constexpr ReasonWords kReasons[] = {
    {SkipReason::kNoNumber, QT_TRANSLATE_NOOP("exchange", "нет номера"),
     QT_TRANSLATE_NOOP("exchange", "нет номера")},
    {SkipReason::kNotRussian, QT_TRANSLATE_NOOP("exchange", "не российский номер"),
     QT_TRANSLATE_NOOP("exchange", "не российский номер")},
    {SkipReason::kAlreadyStored, QT_TRANSLATE_NOOP("exchange", "номер уже есть"),
     QT_TRANSLATE_NOOP("exchange", "номер уже есть")},
    {SkipReason::kNoFirstName, QT_TRANSLATE_NOOP("exchange", "нет имени"),
     QT_TRANSLATE_NOOP("exchange", "нет имени")},
    {SkipReason::kServiceNumber, QT_TRANSLATE_NOOP("exchange", "короткий или служебный номер"),
     QT_TRANSLATE_NOOP("exchange", "служебный номер")},
    {SkipReason::kExtension,
     QT_TRANSLATE_NOOP("exchange", "номер с добавочным, а добавочный в записи не хранится"),
     QT_TRANSLATE_NOOP("exchange", "с добавочным")},
    {SkipReason::kRepeated, QT_TRANSLATE_NOOP("exchange", "номер уже встречался в этом файле"),
     QT_TRANSLATE_NOOP("exchange", "повтор в файле")},
    {SkipReason::kNoAreaCode, QT_TRANSLATE_NOOP("exchange", "местный номер без кода города"),
     QT_TRANSLATE_NOOP("exchange", "без кода города")},
    {SkipReason::kTooShort, QT_TRANSLATE_NOOP("exchange", "номер короче российского"),
     QT_TRANSLATE_NOOP("exchange", "короткий номер")},
    {SkipReason::kTooLong, QT_TRANSLATE_NOOP("exchange", "номер длиннее российского"),
     QT_TRANSLATE_NOOP("exchange", "длинный номер")},
};

QString Reason(SkipReason reason) {
  for (const ReasonWords& words : kReasons) {
    if (words.reason == reason) return Text(words.said);
  }
  return {};
}

// The reason of a skip told in full.
QString ReasonOf(const Skipped& skipped) {
  if (skipped.reason == SkipReason::kNoNumber && !skipped.detail.isEmpty()) {
    return Text(
               "нет номера в столбцах телефонов; номер есть в столбце «%1», который не "
               "читается как телефон")
        .arg(skipped.detail);
  }
  if (skipped.reason == SkipReason::kAlreadyStored && !skipped.detail.isEmpty()) {
    // Numbers are told apart by their stored form, the first 13 digits:
    // the two last may differ from the stored entry's.
    return Text("номер уже есть: записан %1 (номера сравниваются без двух последних цифр)")
        .arg(skipped.detail);
  }
  if ((skipped.reason == SkipReason::kTooShort || skipped.reason == SkipReason::kTooLong) &&
      !skipped.detail.isEmpty()) {
    return Text("%1: %2 цифр из 10").arg(Reason(skipped.reason), skipped.detail);
  }
  if (skipped.reason == SkipReason::kRepeated && !skipped.detail.isEmpty()) {
    return Text(
               "номер уже встречался в этом файле: %1 (номера сравниваются без двух последних "
               "цифр)")
        .arg(skipped.detail);
  }
  return Reason(skipped.reason);
}

}  // namespace

bool TerminalLockWait::Wait(const phonebook::LockHolder& holder,
                            const std::function<bool()>& try_lock) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit_).count();
  std::fprintf(stderr, "%s\n",
               qUtf8Printable(reports::ForTerminal(
                   Text("%1; жду до %2 с, пока файл освободится.")
                       .arg(reports::BusyText(holder), QString::number(seconds)))));
  std::fflush(stderr);
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  while (!try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

int StatusOfWriteError(const phonebook::IoError& error) {
  return dynamic_cast<const phonebook::DataFileBusy*>(&error) != nullptr ? kDataFileInUse
                                                                         : kDataFileFailed;
}

std::optional<QString> LoadForTransfer(phonebook::DataFile& file) {
  try {
    file.LoadPhoneBook();
  } catch (const phonebook::IoError& error) {
    if (error.Code() != phonebook::kFileNotFound) {
      return kDataFile + QStringLiteral(": ") + reports::ErrorText(error);
    }
  }
  return std::nullopt;
}

namespace {

// Why `path` may not be replaced by an export, if it may not: it is the
// data file itself (by any name or link), not a regular file, a link to
// nothing, or a file with other names that a replacement would part from.
std::optional<QString> RefusedTarget(const QString& path) {
  phonebook::FileSystem& fs = phonebook::DefaultFileSystem();
  const std::string name = QFile::encodeName(path).toStdString();
  // Another user's link where others may put links (/tmp): the export
  // would go wherever that user chose.
  struct stat named;
  if (fs.Lstat(name, &named) == 0 && S_ISLNK(named.st_mode) &&
      phonebook::IsStrangersName(
          fs, QFile::encodeName(QFileInfo(path).absolutePath()).toStdString(), named)) {
    return path + Text(
                      ": ссылка другого пользователя в папке, открытой другим пользователям; "
                      "ничего не записано.");
  }
  struct stat target;
  if (fs.Stat(name, &target) != 0) {
    struct stat link;
    if (errno == ENOENT && fs.Lstat(name, &link) == 0 && S_ISLNK(link.st_mode)) {
      return path + Text(": ссылка ни на что не указывает; ничего не записано.");
    }
    return std::nullopt;  // a new file, or one the write itself will report
  }
  if (phonebook::IsTheDataFile(fs, target)) {
    return path + Text(" — это сам файл записей ") + kDataFile + Text("; ничего не записано.");
  }
  if (!S_ISREG(target.st_mode)) {
    return path + Text(": не обычный файл; ничего не записано.");
  }
  if (target.st_nlink > 1) {
    return path + Text(
                      ": у файла есть другие имена (жёсткие ссылки), и замена отделила бы его "
                      "от них; ничего не записано.");
  }
  return std::nullopt;
}

}  // namespace

Outcome ExportEntries(const QString& path, Format format) {
  // The book is read from the file a slice at a time, never held whole:
  // the export takes as little memory for a large book as for a small one.
  phonebook::TPhoneBook unused;
  phonebook::DataFile file(unused);
  const auto failed = [](const phonebook::IoError& error) {
    // No data file is no phone book: an export would only empty its target.
    const QString why = error.Code() == phonebook::kFileNotFound ? Text("здесь нет такого файла")
                                                                 : reports::ErrorText(error);
    return Outcome{kDataFileFailed,
                   {},
                   {kDataFile + QStringLiteral(": ") + why + Text("; ничего не выгружено.")}};
  };
  struct stat data;
  if (phonebook::DefaultFileSystem().Stat(phonebook::kDataFileName, &data) != 0) {
    return failed(phonebook::IoError::FromErrno(errno));
  }
  if (path != QLatin1String("-")) {
    if (const auto refused = RefusedTarget(path)) return {kUnwritableOutput, {}, {*refused}};
  }
  std::size_t exported = 0;
  std::optional<phonebook::IoError> read_error;
  // The slices are made on several threads and written in order; a
  // person's entries, which make one card, are never cut apart.
  const auto write_all = [&](const std::function<bool(const QByteArray&)>& put) {
    constexpr std::size_t kSlice = 4096;
    const unsigned threads = WorkThreads();
    bool all_put = true;
    // The CSV header once the file is open and read: a refused data file
    // writes nothing at all.
    bool header_due = format == Format::kCsv;
    const auto write = [&](std::span<const phonebook::TPhoneRecord> records) {
      if (std::exchange(header_due, false) && !(all_put = put(CsvHeader()))) return false;
      std::vector<std::size_t> cuts = {0};
      while (cuts.back() < records.size()) {
        std::size_t end = std::min(cuts.back() + kSlice, records.size());
        while (end < records.size() && SamePerson(records[end - 1], records[end])) ++end;
        cuts.push_back(end);
      }
      MakeInOrder<QByteArray>(
          cuts.size() - 1, threads,
          [&](std::size_t i) {
            const auto slice = records.subspan(cuts[i], cuts[i + 1] - cuts[i]);
            return format == Format::kVCard ? WriteVCards(slice) : WriteCsvRows(slice);
          },
          [&](QByteArray&& bytes) { return all_put = put(bytes); });
      exported += records.size();
      return all_put;
    };
    // The last person of a slice may go on in the next: held back for it,
    // and only that person's entries are copied.
    const std::size_t slice = kSlice * threads;
    std::vector<phonebook::TPhoneRecord> held;
    try {
      file.ReadInSlices(slice, [&](std::span<const phonebook::TPhoneRecord> read) {
        std::size_t from = 0;
        if (!held.empty()) {
          while (from < read.size() && SamePerson(held.back(), read[from])) ++from;
          held.insert(held.end(), read.begin(), read.begin() + static_cast<std::ptrdiff_t>(from));
          // Still the same person: written once a slice's worth is held.
          if (from == read.size() && held.size() < slice) return true;
          if (!write(held)) return false;
          held.clear();
        }
        const auto rest = read.subspan(from);
        if (rest.empty()) return true;
        std::size_t last = rest.size() - 1;
        while (last > 0 && SamePerson(rest[last - 1], rest[last])) --last;
        if (last == 0) last = rest.size();  // one person throughout: cut all the same
        if (!write(rest.first(last))) return false;
        held.assign(rest.begin() + static_cast<std::ptrdiff_t>(last), rest.end());
        return true;
      });
    } catch (const phonebook::IoError& error) {
      read_error = error;
      return false;
    }
    return all_put && write(held);
  };
  const auto written = [&] { return Text("Выгружено записей: %1").arg(exported); };
  if (path == QLatin1String("-")) {
    const bool all_out = write_all([](const QByteArray& bytes) {
      return std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout) ==
             static_cast<std::size_t>(bytes.size());
    });
    if (read_error) return failed(*read_error);
    if (!all_out || std::fflush(stdout) != 0) {
      return {kUnwritableOutput, {}, {Text("не удалось записать на стандартный вывод")}};
    }
    return {0, {}, {written() + QStringLiteral(".")}};
  }
  // A link of the user's own is written through, to the file it names.
  const QFileInfo named(path);
  const QString target = named.isSymLink() ? named.canonicalFilePath() : path;
  struct stat before;
  const bool replaces = stat(QFile::encodeName(target).constData(), &before) == 0;
  const auto unwritten = [&path](const phonebook::IoError& error) {
    return Outcome{
        kUnwritableOutput,
        {},
        {path + QStringLiteral(": ") + reports::ErrorText(error) + Text("; ничего не записано.")}};
  };
  std::optional<phonebook::IoError> write_error;
  try {
    phonebook::WholeFileWriter out(phonebook::DefaultFileSystem(),
                                   QFile::encodeName(target).toStdString(), 0666);
    if (replaces) out.TakeOwnerAndMode(before);
    write_all([&](const QByteArray& bytes) {
      try {
        out.Append(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        return true;
      } catch (const phonebook::IoError& error) {
        write_error = error;
        return false;
      }
    });
    if (read_error) return failed(*read_error);
    if (write_error) return unwritten(*write_error);
    out.Commit();
  } catch (const phonebook::IoError& error) {
    return unwritten(error);
  }
  return {0, written() + Text(" в ") + path + QStringLiteral("."), {}};
}

std::variant<Outcome, ReadImport> ReadForImport(const QString& path,
                                                const phonebook::TPhoneBook& book,
                                                const phonebook::PhoneIndex::Frozen* look_ups,
                                                ImportWatch* watch) {
  const auto stopped = [] {
    return Outcome{kImportStopped, {}, {Text("Импорт остановлен; ничего не добавлено.")}};
  };
  QFile in;
  const bool opened = path == QLatin1String("-")
                          ? in.open(stdin, QIODevice::ReadOnly)
                          : (in.setFileName(path), in.open(QIODevice::ReadOnly));
  if (!opened)
    return Outcome{kUnreadableInput, {}, {path + QStringLiteral(": ") + in.errorString()}};
  struct stat opened_file;
  if (fstat(in.handle(), &opened_file) == 0 &&
      phonebook::IsTheDataFile(phonebook::DefaultFileSystem(), opened_file)) {
    return Outcome{
        kUnreadableInput,
        {},
        {path + Text(" — это сам файл записей ") + kDataFile + Text("; ничего не добавлено.")}};
  }
  // Read up to a bound no address book comes near (a million contacts
  // are a few hundred megabytes): /dev/zero or a stray disk image is
  // refused, not read until memory runs out.
  constexpr qint64 kLargestInput = qint64{1} << 30;
  const auto too_large = [&path] {
    return Outcome{kMalformedInput,
                   {},
                   {path + Text(": больше 1 ГБ — это не файл контактов; ничего не добавлено.")}};
  };
  bool endless = false;
  // A regular file is mapped, not read into memory: the pages of the parts
  // read are given back as the import goes on, being the file's own (read
  // from it again, should anything look at them once more).
  QByteArray data;
  QByteArrayView text;
  const bool regular = path != QLatin1String("-") && S_ISREG(opened_file.st_mode);
  const uchar* mapped =
      regular && in.size() > 0 && in.size() <= kLargestInput ? in.map(0, in.size()) : nullptr;
  if (mapped != nullptr) {
    text = QByteArrayView(mapped, in.size());
    endless = HasEndlessRun(text);
  } else if (regular && in.size() > kLargestInput) {
    return too_large();
  } else {
    data = ReadUpTo(in, kLargestInput + 1, endless);
    text = data;
  }
  if (in.error() != QFileDevice::NoError) {
    return Outcome{kUnreadableInput, {}, {path + QStringLiteral(": ") + in.errorString()}};
  }
  if (endless) {
    return Outcome{kMalformedInput,
                   {},
                   {path + Text(": больше 16 МБ без конца строки — это не файл контактов; ничего "
                                "не добавлено.")}};
  }
  if (text.size() > kLargestInput) return too_large();
  // A file that mixes UTF-8 with a code page is read value by value in
  // each: the lines read in a code page are named with it, a run of them
  // once. Found before the text is let go.
  const std::vector<CodePageLine> mixed = MixedLines(text);
  if (mapped != nullptr) LetGo(text);
  // Planned as they are read: a large file's contacts are never all in
  // memory at once.
  ImportPlanner planner(book);
  if (mapped != nullptr) planner.OnPartTaken(LetGo);
  planner.Watch(watch);
  if (look_ups != nullptr) {
    planner.LookUpWith([look_ups](std::string_view phone) { return look_ups->Find(phone); });
  } else {
    // The file's numbers first, as a plan against no book gives them, then
    // one pass over the book for those alone.
    const phonebook::TPhoneBook none;
    ImportPlanner numbers_only(none);
    numbers_only.Watch(watch);
    std::vector<ReadProblem> ignored;
    try {
      numbers_only.TakeAll(text, ignored);
    } catch (const FormatError&) {
      // Said by the planning proper below.
    } catch (const ImportStopped&) {
      return stopped();
    }
    if (watch != nullptr) watch->taken = 0;
    planner.LookUpWith(LookUpByPass(book, numbers_only.Finish().entries));
  }
  std::size_t read = 0;
  std::vector<ReadProblem> unread;
  try {
    read = planner.TakeAll(text, unread);
  } catch (const FormatError& error) {
    return Outcome{kMalformedInput,
                   {},
                   {path + Text(": не vCard, не LDIF и не CSV с контактами (") +
                    Text(error.what()) + Text("); ничего не добавлено.")}};
  } catch (const ImportStopped&) {
    return stopped();
  }
  ReadImport result;
  QStringList& unread_lines = result.problems;
  for (const ReadProblem& problem : unread) {
    unread_lines.push_back(UnreadLine(path, problem));
  }
  for (std::size_t from = 0; from < mixed.size();) {
    std::size_t to = from;
    while (to + 1 < mixed.size() && mixed[to + 1].line == mixed[to].line + 1 &&
           mixed[to + 1].code_page == mixed[from].code_page &&
           mixed[to + 1].partly == mixed[from].partly) {
      ++to;
    }
    const QString first = QString::number(mixed[from].line);
    const QString& code_page = mixed[from].code_page;
    if (mixed[from].partly) {
      unread_lines.push_back(
          from == to
              ? Text("%1, строка %2: часть значений не в UTF-8, как остальные; они прочитаны "
                     "как %3.")
                    .arg(path, first, code_page)
              : Text("%1, строки %2–%3: часть значений не в UTF-8, как остальные; они "
                     "прочитаны как %4.")
                    .arg(path, first, QString::number(mixed[to].line), code_page));
    } else {
      unread_lines.push_back(
          from == to ? Text("%1, строка %2: не в UTF-8, как остальные; прочитана как %3.")
                           .arg(path, first, code_page)
                     : Text("%1, строки %2–%3: не в UTF-8, как остальные; прочитаны как %4.")
                           .arg(path, first, QString::number(mixed[to].line), code_page));
    }
    from = to + 1;
  }
  if (read == 0 && !unread.empty()) {
    // Nothing in the file could be read.
    return Outcome{
        kMalformedInput,
        {},
        unread_lines +
            QStringList{path + Text(": ни одного контакта не прочитано; ничего не добавлено.")}};
  }
  // The plan holds copies of all it took: the file's bytes go before the
  // entries are added to the book.
  if (mapped != nullptr) in.unmap(const_cast<uchar*>(mapped));
  data = QByteArray();
  result.plan = planner.Finish();
  return result;
}

Outcome AddImported(phonebook::DataFile& file, ReadImport&& read) {
  ImportPlan& plan = read.plan;
  Outcome outcome;
  std::size_t added = plan.entries.size();
  if (!plan.entries.empty()) {
    try {
      // Another program may have stored some of the numbers since the load.
      // Handed over: into an empty book they go without a copy.
      const phonebook::AddResult result = file.AddEntries(std::move(plan.entries));
      added -= result.already_stored.size();
      for (const std::size_t i : result.already_stored) {
        const phonebook::TPhoneRecord& entry = plan.entries[i];
        plan.skipped.push_back({FieldText(entry, EntryField::kFirstName) + u' ' +
                                    FieldText(entry, EntryField::kSurname),
                                FieldText(entry, EntryField::kNumber), SkipReason::kAlreadyStored});
      }
    } catch (const phonebook::IoError& error) {
      outcome.status = StatusOfWriteError(error);
      outcome.problems.push_back(kDataFile + QStringLiteral(": ") +
                                 reports::WriteFailureText(error, Text("ничего не добавлено")) +
                                 u'.');
    }
  }
  outcome.problems +=
      read.problems + SkipLines(plan.skipped, plan.stored_as_they_are) + CutLines(plan.cut);
  if (outcome.status != 0) return outcome;
  outcome.summary = Text("Добавлено записей: %1. %2.%3")
                        .arg(QString::number(added),
                             SkipCounts(plan.skipped, plan.stored_as_they_are), CutCount(plan.cut));
  return outcome;
}

namespace {

// What ReadForImport read added through `file`, or its refusal.
Outcome AddOrRefusal(phonebook::DataFile& file, std::variant<Outcome, ReadImport>&& read) {
  if (auto* refused = std::get_if<Outcome>(&read)) return std::move(*refused);
  return AddImported(file, std::get<ReadImport>(std::move(read)));
}

}  // namespace

Outcome ImportContacts(const QString& path, std::chrono::milliseconds lock_wait) {
  phonebook::TPhoneBook book;
  phonebook::DataFile file(book);
  TerminalLockWait wait(lock_wait);
  file.SetLockWait(&wait);
  if (const auto error = LoadForTransfer(file)) {
    return {kDataFileFailed, {}, {*error + Text("; ничего не добавлено.")}};
  }
  // Every number is looked up in the book: a file of few contacts in one
  // pass over the book, a larger one by a few binary searches each.
  const bool few = path != QLatin1String("-") && QFileInfo(path).isFile() &&
                   QFileInfo(path).size() <= kFewContactsFile;
  if (few) return AddOrRefusal(file, ReadForImport(path, book, nullptr));
  book.SortInBackground();
  book.WaitUntilSorted();
  const phonebook::PhoneIndex::Frozen look_ups = book.FrozenLookUps();
  return AddOrRefusal(file, ReadForImport(path, book, &look_ups));
}

QStringList SkipLines(const std::vector<Skipped>& skipped, std::size_t stored_as_they_are) {
  QStringList lines;
  for (const Skipped& skip : skipped) {
    const QString who = skip.contact.trimmed();
    lines.push_back(Text("пропущен «%1»%2: %3")
                        .arg(who.isEmpty() ? Text("(без имени)") : who,
                             skip.number.isEmpty() ? QString() : QStringLiteral(" ") + skip.number,
                             ReasonOf(skip)));
  }
  if (stored_as_they_are > 0) {
    lines.push_back(
        Text("записей уже есть в справочнике, с теми же номерами и именами: %1; пропущены")
            .arg(stored_as_they_are));
  }
  return lines;
}

QString SkipCounts(const std::vector<Skipped>& skipped, std::size_t stored_as_they_are) {
  QStringList occurred;
  for (const ReasonWords& r : kReasons) {
    const auto count = std::count_if(skipped.begin(), skipped.end(),
                                     [&r](const Skipped& s) { return s.reason == r.reason; }) +
                       static_cast<std::ptrdiff_t>(
                           r.reason == SkipReason::kAlreadyStored ? stored_as_they_are : 0);
    if (count > 0) {
      occurred.push_back(Text(r.counted) + QStringLiteral(": ") + QString::number(count));
    }
  }
  const QString total = Text("Пропущено: %1").arg(skipped.size() + stored_as_they_are);
  return occurred.isEmpty() ? total : total + QStringLiteral(" (") + occurred.join(", ") + u')';
}

QStringList CutLines(const std::vector<CutText>& cut) {
  QStringList lines;
  for (const CutText& text : cut) {
    const std::size_t capacity =
        text.field == EntryField::kAddress ? phonebook::kAddressCapacity : phonebook::kNameCapacity;
    lines.push_back(Text("%1: %2 длиннее %3 знаков; записано «%4».")
                        .arg(text.contact.isEmpty() ? Text("(без имени)") : text.contact,
                             EntryCaptions().at(static_cast<int>(text.field)).toLower(),
                             QString::number(capacity), text.kept));
  }
  return lines;
}

QString CutCount(const std::vector<CutText>& cut) {
  return cut.empty() ? QString() : Text(" Сокращено текстов: %1.").arg(cut.size());
}

}  // namespace exchange
