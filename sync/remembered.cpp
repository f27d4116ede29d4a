#include "sync/remembered.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLockFile>
#include <QSettings>
#include <QStandardPaths>
#include <utility>

#include "exchange/exit_status.h"
#include "exchange/texts.h"
#include "phonebook/data_file.h"
#include "phonebook/file_system.h"
#include "phonebook/io_error.h"
#include "phonebook/whole_file.h"
#include "reports/data_file_reports.h"
#include "sync/failure_notice.h"
#include "sync/ini_text.h"

namespace carddav {
namespace {

using exchange::Outcome;
using exchange::Text;

QString RememberedPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/phonebook/sync.ini");
}

// Where the address and user of each data file's server are kept: the
// user's configuration, a group per data file by its full path, in the
// INI form QSettings reads. QSettings only reads it: its writes can fail
// unseen (a full disk), so the file is written whole by this program
// (IniText).
class Remembered {
 public:
  // Held from the read to the write: the syncs of other data files (other
  // windows) keep their groups in the same file.
  Remembered() : group_(DataFileKey()), lock_(RememberedPath() + QStringLiteral(".lock")) {
    // A lock that cannot be had (no folder yet: nothing to lose) is no
    // reason to fail.
    lock_.tryLock(kLockWait);
    QSettings file(RememberedPath(), QSettings::IniFormat);
    for (const QString& group : file.childGroups()) {
      file.beginGroup(group);
      for (const QString& key : file.childKeys()) groups_[group][key] = file.value(key).toString();
      file.endGroup();
    }
    // Keys outside any group, which QSettings keeps as [General].
    for (const QString& key : file.childKeys())
      groups_[QString()][key] = file.value(key).toString();
  }

  // The value of `key` for the data file in the working directory.
  QString Value(const char* key) const {
    const auto group = groups_.find(group_);
    if (group == groups_.end()) return {};
    const auto value = group->second.find(QLatin1String(key));
    return value == group->second.end() ? QString() : value->second;
  }
  // An empty value removes the key.
  void Set(const char* key, const QString& value) {
    if (value.isEmpty()) {
      groups_[group_].erase(QLatin1String(key));
    } else {
      groups_[group_][QLatin1String(key)] = value;
    }
  }

  // Writes what it holds, the user's alone; the file stays as it was where
  // that fails.
  std::optional<phonebook::IoError> Keep() const {
    const QString path = RememberedPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    try {
      phonebook::ReplaceWholeFile(phonebook::DefaultFileSystem(),
                                  QFile::encodeName(path).toStdString(),
                                  IniText(groups_).toStdString(), 0600);
    } catch (const phonebook::IoError& error) {
      return error;
    }
    KeepPrivate(path);
    return std::nullopt;
  }

 private:
  static constexpr int kLockWait = 5000;  // milliseconds

  QString group_;
  QLockFile lock_;
  IniGroups groups_;
};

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

std::variant<SyncTarget, Outcome> TargetFor(SyncTarget asked) {
  Remembered remembered;
  const QUrl remembered_url(remembered.Value("url"));
  if (asked.url.isEmpty()) {
    asked.url = remembered_url;
    if (asked.user.isEmpty()) asked.user = remembered.Value("user");
    if (asked.url.isEmpty()) {
      return Outcome{exchange::kUsageError,
                     {},
                     {Text("Адрес адресной книги не известен для этого файла: укажите его, "
                           "phonebook --sync АДРЕС.")}};
    }
  }
  if (!asked.url.userInfo().isEmpty()) {
    return Outcome{exchange::kUsageError,
                   {},
                   {Text("Имя пользователя и пароль в адресе не принимаются: имя укажите в "
                         "--user, пароль — в ~/.netrc (или его спросят). Ничего не передано.")}};
  }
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
  if (asked.ca_file.isEmpty() && asked.url.host() == remembered_url.host() &&
      asked.url.port() == remembered_url.port()) {
    asked.ca_file = remembered.Value("ca_file");
  }
  if (!asked.ca_file.isEmpty()) {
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

std::optional<QString> RememberOutcome(Outcome& outcome) {
  Remembered remembered;
  if (remembered.Value("url").isEmpty()) return std::nullopt;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  remembered.Set("last_time", now.toString(Qt::ISODateWithMs));
  remembered.Set("last_status", QString::number(outcome.status));
  remembered.Set("last_outcome", outcome.status == 0 ? outcome.summary : FailureText(outcome));
  FailureHistory history{
      remembered.Value("failure"),
      QDateTime::fromString(remembered.Value("failing_since"), Qt::ISODateWithMs),
      remembered.Value("told")};
  std::optional<QString> to_tell = FailureToTell(history, outcome, now);
  const std::pair<const char*, QString> kept[] = {
      {"failure", history.failure},
      {"failing_since", history.failing_since.isValid()
                            ? history.failing_since.toString(Qt::ISODateWithMs)
                            : QString()},
      {"told", history.told}};
  for (const auto& [key, value] : kept) remembered.Set(key, value);
  if (const std::optional<phonebook::IoError> error = remembered.Keep()) {
    outcome.problems.push_back(
        Text("Итог синхронизации не записан в %1 (%2).")
            .arg(QFileInfo(RememberedPath()).fileName(), reports::ErrorText(*error)));
  }
  return to_tell;
}

std::optional<QStringList> SyncStatusText() {
  Remembered remembered;
  const QString url = remembered.Value("url");
  if (url.isEmpty()) return std::nullopt;
  QString text = Text("Адресная книга: %1 (пользователь %2).").arg(url, remembered.Value("user"));
  const QDateTime last = QDateTime::fromString(remembered.Value("last_time"), Qt::ISODateWithMs);
  if (!last.isValid()) return QStringList{text, Text("Синхронизаций ещё не было.")};
  const bool ok = remembered.Value("last_status").toInt() == 0;
  return QStringList{text, Text(ok ? "Последняя синхронизация: %1 — удалась: %2"
                                   : "Последняя синхронизация: %1 — не удалась: %2")
                               .arg(last.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")),
                                    remembered.Value("last_outcome"))};
}

bool HasRememberedTarget() {
  Remembered remembered;
  return !remembered.Value("url").isEmpty();
}

std::optional<phonebook::IoError> RememberTarget(const SyncTarget& target, const QString& user) {
  Remembered remembered;
  remembered.Set("url", target.url.toString());
  remembered.Set("user", user);
  remembered.Set("ca_file", target.ca_file);
  return remembered.Keep();
}

std::optional<SyncTarget> RememberedTarget() {
  Remembered remembered;
  const QString url = remembered.Value("url");
  if (url.isEmpty()) return std::nullopt;
  return SyncTarget{QUrl(url), remembered.Value("user"), remembered.Value("ca_file"), {}};
}

std::optional<phonebook::IoError> ForgetTarget() {
  Remembered remembered;
  remembered.Set("url", QString());
  return remembered.Keep();
}

}  // namespace carddav
