/*
 * Turns exceptions from the data file's code into sentences for the user. ErrorText first looks
 * for an exception nested in the one it is given: a nested one is the write's own failure and is
 * told first, the outer one, met while undoing that write, second. Refusals and busy files are
 * recognised by their types and worded here; any other exception is told by its what().
 */
#include "reports/data_file_reports.h"

#include <QCoreApplication>
#include <exception>
#include <optional>

namespace reports {
namespace {

// A text with no translation under the context "reports" comes back as its Russian source.
QString Tr(const char* source) { return QCoreApplication::translate("reports", source); }

}  // namespace

QString RefusalText(phonebook::WriteRefusal reason) {
  switch (reason) {
    case phonebook::WriteRefusal::kReadOnly:
      return Tr("Файл %1 открыт только для чтения: записи в нём можно смотреть, "
                "но добавить новые нельзя.")
          .arg(QLatin1String(phonebook::kDataFileName));
    case phonebook::WriteRefusal::kNotPhoneBook:
      return Tr("Файл %1 — не файл телефонного справочника: программа ничего в него "
                "не записывает.")
          .arg(QLatin1String(phonebook::kDataFileName));
    case phonebook::WriteRefusal::kSwapped:
      return Tr("Файл %1 в папке, открытой другим пользователям, подменили, пока программа "
                "его открывала: она в него ничего не записала.")
          .arg(QLatin1String(phonebook::kDataFileName));
    case phonebook::WriteRefusal::kStrangersFile:
      return Tr("Файл %1 в папке, открытой другим пользователям, принадлежит другому "
                "пользователю: программа его не читает и не записывает.")
          .arg(QLatin1String(phonebook::kDataFileName));
  }
  // Reached only by a value outside the cases above. With no default label, the compiler can warn
  // when a new refusal has no text.
  return {};
}

QString BusyText(const phonebook::LockHolder& holder) {
  const QString file = QLatin1String(phonebook::kDataFileName);
  // Without a positive pid nothing of the holder is told, even if a program name is set.
  if (holder.pid <= 0) return Tr("Файл %1 занят другой программой").arg(file);
  if (holder.program.empty()) {
    return Tr("Файл %1 занят другой программой: процесс %2").arg(file, QString::number(holder.pid));
  }
  // One arg() call puts in all three at once, so a "%1" within the program's name is not taken for
  // a place to fill.
  return Tr("Файл %1 занят другой программой: «%2», процесс %3")
      .arg(file, QString::fromUtf8(holder.program), QString::number(holder.pid));
}

namespace {

// The failure `error` carries, without what came while undoing it.
QString OwnText(const std::exception& error) {
  if (const auto* refused = dynamic_cast<const phonebook::DataFileRefused*>(&error)) {
    return RefusalText(refused->Reason());
  }
  if (const auto* busy = dynamic_cast<const phonebook::DataFileBusy*>(&error)) {
    return BusyText(busy->Holder());
  }
  return QString::fromLocal8Bit(error.what());
}

// The failure that the undoing of `error` was about, if it was one.
std::optional<QString> UndoneText(const std::exception& error) {
  // Does nothing for an error that carries no other, and the result is then nullopt. The nested
  // one goes through ErrorText again, so a longer chain is told from its innermost failure
  // outwards.
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& earlier) {
    return ErrorText(earlier);
  }
  return std::nullopt;
}

}  // namespace

QString ErrorText(const std::exception& error) {
  if (const std::optional<QString> earlier = UndoneText(error)) {
    return Tr("%1; отменить запись тоже не удалось: %2").arg(*earlier, OwnText(error));
  }
  return OwnText(error);
}

QString WriteFailureText(const std::exception& error, const QString& undone) {
  // A nested failure means that the undoing failed too, so `undone` would be untrue and is left
  // out.
  if (UndoneText(error)) {
    return Tr("%1; новые записи могут остаться в файле").arg(ErrorText(error));
  }
  return Tr("%1; %2").arg(ErrorText(error), undone);
}

}  // namespace reports
