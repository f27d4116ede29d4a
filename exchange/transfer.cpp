#include "exchange/transfer.h"

#include <QFile>
#include <QSaveFile>
#include <cstdio>

#include "exchange/text_codec.h"
#include "phonebook/data_file.h"
#include "phonebook/io_error.h"

namespace exchange {
namespace {

const QString kDataFile = QString::fromLatin1(phonebook::kDataFileName);

QString Reason(SkipReason reason) {
  switch (reason) {
    case SkipReason::kNoNumber:
      return QStringLiteral("нет номера");
    case SkipReason::kNotRussian:
      return QStringLiteral("не российский номер");
    case SkipReason::kAlreadyStored:
      return QStringLiteral("номер уже есть");
    case SkipReason::kNoFirstName:
      return QStringLiteral("нет имени");
  }
  return {};
}

// Loads the data file into `book`; none at all is an empty book. The error
// that stops the transfer otherwise.
std::optional<QString> Load(phonebook::DataFile& file) {
  try {
    file.LoadPhoneBook();
  } catch (const phonebook::IoError& error) {
    if (error.Code() != phonebook::kFileNotFound) {
      return kDataFile + QStringLiteral(": ") + QString::fromLocal8Bit(error.what());
    }
  }
  return std::nullopt;
}

}  // namespace

Outcome ExportEntries(const QString& path, Format format) {
  phonebook::TPhoneBook book;
  phonebook::DataFile file(book);
  if (const auto error = Load(file)) return {kDataFileFailed, {}, {*error}};
  const QByteArray bytes =
      format == Format::kVCard ? WriteVCards(book.Records()) : WriteCsv(book.Records());
  const QString written = QStringLiteral("Выгружено записей: %1").arg(book.Count());
  if (path == QLatin1String("-")) {
    if (std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout) !=
            static_cast<std::size_t>(bytes.size()) ||
        std::fflush(stdout) != 0) {
      return {kUnwritableOutput, {}, {QStringLiteral("не удалось записать на стандартный вывод")}};
    }
    return {0, {}, {written + QStringLiteral(".")}};
  }
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
    return {kUnwritableOutput, {}, {path + QStringLiteral(": ") + out.errorString()}};
  }
  return {0, written + QStringLiteral(" в ") + path + QStringLiteral("."), {}};
}

Outcome ImportContacts(const QString& path) {
  phonebook::TPhoneBook book;
  phonebook::DataFile file(book);
  if (const auto error = Load(file)) {
    return {kDataFileFailed, {}, {*error + QStringLiteral("; ничего не добавлено.")}};
  }
  QFile in;
  const bool opened = path == QLatin1String("-")
                          ? in.open(stdin, QIODevice::ReadOnly)
                          : (in.setFileName(path), in.open(QIODevice::ReadOnly));
  if (!opened) return {kUnreadableInput, {}, {path + QStringLiteral(": ") + in.errorString()}};
  const QByteArray data = in.readAll();
  if (in.error() != QFileDevice::NoError) {
    return {kUnreadableInput, {}, {path + QStringLiteral(": ") + in.errorString()}};
  }
  std::vector<Contact> contacts;
  try {
    contacts = ReadContacts(data);
  } catch (const FormatError& error) {
    return {kMalformedInput,
            {},
            {path + QStringLiteral(": не vCard и не CSV с контактами (") +
             QString::fromUtf8(error.what()) + QStringLiteral("); ничего не добавлено.")}};
  }
  ImportPlan plan = PlanImport(contacts, book);
  Outcome outcome;
  std::size_t added = plan.entries.size();
  if (!plan.entries.empty()) {
    try {
      // Another program may have stored some of the numbers since the load.
      const phonebook::AddResult result = file.AddEntries(plan.entries);
      added -= result.already_stored.size();
      for (const std::size_t i : result.already_stored) {
        const phonebook::TPhoneRecord& entry = plan.entries[i];
        plan.skipped.push_back({FromWindows1251(entry.FirstName.Value()) + u' ' +
                                    FromWindows1251(entry.Surname.Value()),
                                FromWindows1251(entry.Phone.Value()), SkipReason::kAlreadyStored});
      }
    } catch (const phonebook::IoError& error) {
      outcome.status = kDataFileFailed;
      outcome.problems.push_back(kDataFile + QStringLiteral(": ") +
                                 QString::fromLocal8Bit(error.what()) +
                                 QStringLiteral("; ничего не добавлено."));
    }
  }
  int by_reason[4] = {};
  QStringList skips;
  for (const Skipped& skipped : plan.skipped) {
    ++by_reason[static_cast<int>(skipped.reason)];
    const QString who = skipped.contact.trimmed();
    skips.push_back(
        QStringLiteral("пропущен «%1»%2: %3")
            .arg(who.isEmpty() ? QStringLiteral("(без имени)") : who,
                 skipped.number.isEmpty() ? QString() : QStringLiteral(" ") + skipped.number,
                 Reason(skipped.reason)));
  }
  outcome.problems = skips + outcome.problems;
  if (outcome.status != 0) return outcome;
  outcome.summary =
      QStringLiteral(
          "Добавлено записей: %1. Пропущено: %2 (нет номера: %3, не российский номер: "
          "%4, номер уже есть: %5, нет имени: %6).")
          .arg(added)
          .arg(plan.skipped.size())
          .arg(by_reason[static_cast<int>(SkipReason::kNoNumber)])
          .arg(by_reason[static_cast<int>(SkipReason::kNotRussian)])
          .arg(by_reason[static_cast<int>(SkipReason::kAlreadyStored)])
          .arg(by_reason[static_cast<int>(SkipReason::kNoFirstName)]);
  return outcome;
}

}  // namespace exchange
