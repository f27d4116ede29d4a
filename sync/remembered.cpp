/*
 * Settles which address a sync may talk to and keeps that address and the sync's results in an ini
 * file. TargetFor comes first: it fills the gaps in a request from the stored group, then refuses
 * what must not be used. RememberTarget writes the group, and RememberOutcome adds the result that
 * SyncStatusText later reads. A group counts as remembered when its "url" is not empty. Nothing is
 * held between calls: each finds its group from the working directory, so changing directory
 * between them changes the group.
 */
#include "sync/remembered.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSettings>
#include <QStandardPaths>
#include <utility>

#include "exchange/exit_status.h"
#include "exchange/texts.h"
#include "phonebook/data_file.h"
#include "sync/failure_notice.h"

namespace carddav {
namespace {

using exchange::Outcome;
using exchange::Text;

// Where the address and user of each data file's server are kept: the
// user's configuration, a group per data file by its full path.
QSettings Remembered() {
  // QSettings can be neither copied nor moved; it is built directly in the caller's variable.
  return QSettings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                       QStringLiteral("/phonebook/sync.ini"),
                   QSettings::IniFormat);
}

// Writes what `remembered` was given, the user's alone.
void Keep(QSettings& remembered) {
  // QSettings delays its writes, so the file is brought up to date before its permissions are set.
  remembered.sync();
  KeepPrivate(remembered.fileName());
}

// Plain HTTP would carry the password in the clear: only to this machine.
bool SafeToSendAPassword(const QUrl& url) {
  if (url.scheme() == QLatin1String("https")) return true;
  if (url.scheme() != QLatin1String("http")) return false;
  const QString host = url.host();
  return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

}  // namespace

QString DataFileKey() {
  // In /home/a, a data file named book would give |home|a|book.
  QString key = QDir::current().absoluteFilePath(QLatin1String(phonebook::kDataFileName));
  // QSettings reads "/" as a group's end.
  return key.replace(u'/', u'|');
}

void KeepPrivate(const QString& file) {
  // The permissions replace the old ones, so group and others lose theirs. The folder also needs
  // the owner's execute bit, or its files could not be opened.
  QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  QFile::setPermissions(QFileInfo(file).absolutePath(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The checks run after the gaps are filled, so a remembered address passes the same ones as a
// typed address.
std::variant<SyncTarget, Outcome> TargetFor(SyncTarget asked) {
  QSettings remembered = Remembered();
  remembered.beginGroup(DataFileKey());
  const QUrl remembered_url(remembered.value(QStringLiteral("url")).toString());
  if (asked.url.isEmpty()) {
    asked.url = remembered_url;
    // The remembered user goes only with the remembered address; a typed address without a user
    // leaves it empty.
    if (asked.user.isEmpty()) asked.user = remembered.value(QStringLiteral("user")).toString();
    if (asked.url.isEmpty()) {
      return Outcome{exchange::kUsageError,
                     {},
                     {Text("Адрес адресной книги не известен для этого файла: укажите его, "
                           "phonebook --sync АДРЕС.")}};
    }
  }
  // Must precede the next check, whose message quotes the address and could show a password.
  if (!asked.url.userInfo().isEmpty()) {
    return Outcome{exchange::kUsageError,
                   {},
                   {Text("Имя пользователя и пароль в адресе не принимаются: имя укажите в "
                         "--user, пароль — в ~/.netrc (или его спросят). Ничего не передано.")}};
  }
  // A relative reference is valid to QUrl: example.org/book is all path and has no host.
  if (!asked.url.isValid() || asked.url.host().isEmpty()) {
    return Outcome{
        exchange::kUsageError, {}, {Text("Это не адрес адресной книги: ") + asked.url.toString()}};
  }
  if (!SafeToSendAPassword(asked.url)) {
    return Outcome{exchange::kUsageError,
                   {},
                   {Text("Адрес без https: пароль ушёл бы по сети открытым текстом. Ничего не "
                         "передано.")}};
  }
  // The path may differ, but the port must be written alike: port() is -1 where none is given, so
  // :443 does not match an address without it.
  if (asked.ca_file.isEmpty() && asked.url.host() == remembered_url.host() &&
      asked.url.port() == remembered_url.port()) {
    asked.ca_file = remembered.value(QStringLiteral("ca_file")).toString();
  }
  if (!asked.ca_file.isEmpty()) {
    // Made absolute because RememberTarget stores it, and a later sync may run in another
    // directory.
    asked.ca_file = QFileInfo(asked.ca_file).absoluteFilePath();
    asked.trusted = QSslCertificate::fromPath(asked.ca_file, QSsl::Pem);
    if (asked.trusted.isEmpty()) {
      return Outcome{exchange::kUnreadableInput,
                     {},
                     {asked.ca_file + Text(": нет сертификатов (PEM); ничего не передано.")}};
    }
  }
  return asked;
}

std::optional<QString> RememberOutcome(const Outcome& outcome) {
  QSettings remembered = Remembered();
  remembered.beginGroup(DataFileKey());
  // A sync that failed before any address was remembered leaves no record.
  if (remembered.value(QStringLiteral("url")).toString().isEmpty()) return std::nullopt;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  remembered.setValue(QStringLiteral("last_time"), now.toString(Qt::ISODateWithMs));
  remembered.setValue(QStringLiteral("last_status"), outcome.status);
  // value(0) gives an empty string where a failure lists no problems.
  remembered.setValue(QStringLiteral("last_outcome"),
                      outcome.status == 0 ? outcome.summary : outcome.problems.value(0));
  FailureHistory history{
      remembered.value(QStringLiteral("failure")).toString(),
      QDateTime::fromString(remembered.value(QStringLiteral("failing_since")).toString(),
                            Qt::ISODateWithMs),
      remembered.value(QStringLiteral("told")).toString()};
  // What history holds after this call is what gets stored below, so reading, call and writing
  // keep this order.
  std::optional<QString> to_tell = FailureToTell(history, outcome, now);
  const std::pair<const char*, QString> kept[] = {
      {"failure", history.failure},
      {"failing_since", history.failing_since.isValid()
                            ? history.failing_since.toString(Qt::ISODateWithMs)
                            : QString()},
      {"told", history.told}};
  for (const auto& [key, value] : kept) {
    // A missing key reads back as an empty string, so removing it keeps the same meaning.
    if (value.isEmpty()) {
      remembered.remove(QLatin1String(key));
    } else {
      remembered.setValue(QLatin1String(key), value);
    }
  }
  Keep(remembered);
  return to_tell;
}

std::optional<QString> SyncStatusText() {
  QSettings remembered = Remembered();
  remembered.beginGroup(DataFileKey());
  const QString url = remembered.value(QStringLiteral("url")).toString();
  if (url.isEmpty()) return std::nullopt;
  // Both values go in at once: with chained calls, a %2F within the address would be taken for the
  // place of the user.
  QString text = Text("Адресная книга: %1 (пользователь %2).")
                     .arg(url, remembered.value(QStringLiteral("user")).toString());
  const QDateTime last = QDateTime::fromString(
      remembered.value(QStringLiteral("last_time")).toString(), Qt::ISODateWithMs);
  // A missing last_time reads as an invalid date, which marks an address with no recorded outcome.
  if (!last.isValid()) return text + u'\n' + Text("Синхронизаций ещё не было.");
  const bool ok = remembered.value(QStringLiteral("last_status")).toInt() == 0;
  return text + u'\n' +
         Text(ok ? "Последняя синхронизация: %1 — удалась: %2"
                 : "Последняя синхронизация: %1 — не удалась: %2")
             .arg(last.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")),
                  remembered.value(QStringLiteral("last_outcome")).toString());
}

bool HasRememberedTarget() {
  QSettings remembered = Remembered();
  remembered.beginGroup(DataFileKey());
  return !remembered.value(QStringLiteral("url")).toString().isEmpty();
}

void RememberTarget(const SyncTarget& target, const QString& user) {
  QSettings remembered = Remembered();
  remembered.beginGroup(DataFileKey());
  remembered.setValue(QStringLiteral("url"), target.url.toString());
  remembered.setValue(QStringLiteral("user"), user);
  // Written even when empty, so an earlier certificate file does not outlive its target; the
  // outcome keys stay as they were.
  remembered.setValue(QStringLiteral("ca_file"), target.ca_file);
  Keep(remembered);
}

}  // namespace carddav
