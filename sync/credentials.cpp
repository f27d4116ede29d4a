#include "sync/credentials.h"

#include <fcntl.h>
#include <qt6keychain/keychain.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <string>

#include "phonebook/unique_fd.h"

namespace carddav {

NetrcAnswer FromNetrc(const QString& netrc, const QString& host, const QString& user) {
  QFile file(netrc);
  if (!file.open(QIODevice::ReadOnly)) return {};
  struct stat st = {};
  if (fstat(file.handle(), &st) != 0) return {};
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    return {std::nullopt,
            netrc + QStringLiteral(": файл могут читать или менять другие пользователи "
                                   "(нужны права 0600); пароль из него не взят.")};
  }
  constexpr qint64 kLargestNetrc = 1 << 20;
  return {NetrcEntryFor(file.read(kLargestNetrc), host, user), std::nullopt};
}

std::optional<Credentials> NetrcEntryFor(const QByteArray& text, const QString& host,
                                         const QString& user) {
  const QStringList tokens =
      QString::fromUtf8(text).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  std::optional<Credentials> fallback;
  for (qsizetype i = 0; i < tokens.size();) {
    const QString& token = tokens.at(i);
    if (token == QLatin1String("macdef")) {
      // A macro runs to an empty line; the split has lost those, so a
      // file with macros is read only up to the first.
      break;
    }
    const bool is_default = token == QLatin1String("default");
    if (token != QLatin1String("machine") && !is_default) {
      ++i;
      continue;
    }
    const QString machine = is_default ? QString() : tokens.value(i + 1);
    i += is_default ? 1 : 2;
    Credentials entry;
    while (i < tokens.size() && tokens.at(i) != QLatin1String("machine") &&
           tokens.at(i) != QLatin1String("default") && tokens.at(i) != QLatin1String("macdef")) {
      const QString& key = tokens.at(i);
      const QString value = tokens.value(i + 1);
      if (key == QLatin1String("login")) entry.user = value;
      if (key == QLatin1String("password")) entry.password = value;
      i += 2;
    }
    const bool user_fits = user.isEmpty() || entry.user == user;
    if (!user_fits || entry.password.isEmpty()) continue;
    if (!is_default && machine == host) return entry;
    if (is_default && !fallback) fallback = entry;
  }
  return fallback;
}

namespace {

// The controlling terminal, for a question to the user; none without one.
phonebook::UniqueFd OpenTerminal() {
  return phonebook::UniqueFd(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
}

void Show(int tty, const QByteArray& text) {
  [[maybe_unused]] const ssize_t shown = write(tty, text.data(), static_cast<size_t>(text.size()));
}

// The line typed, without its end.
QString ReadLine(int tty) {
  std::string line;
  char c = 0;
  while (read(tty, &c, 1) == 1 && c != '\n') line += c;
  return QString::fromLocal8Bit(line);
}

}  // namespace

std::optional<QString> AskOnTerminal(const QString& prompt) {
  const phonebook::UniqueFd tty = OpenTerminal();
  termios before = {};
  if (!tty.Valid() || tcgetattr(tty.Get(), &before) != 0) return std::nullopt;
  // Quiet before the prompt shows: what is typed after it is never echoed.
  termios quiet = before;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(tty.Get(), TCSAFLUSH, &quiet);
  Show(tty.Get(), prompt.toLocal8Bit());
  const QString password = ReadLine(tty.Get());
  tcsetattr(tty.Get(), TCSAFLUSH, &before);
  Show(tty.Get(), "\n");
  return password;
}

bool AskYesOnTerminal(const QString& question) {
  const phonebook::UniqueFd tty = OpenTerminal();
  if (!tty.Valid()) return false;
  Show(tty.Get(), question.toLocal8Bit());
  const QString answer = ReadLine(tty.Get()).trimmed().toLower();
  return answer == QStringLiteral("д") || answer == QStringLiteral("да") ||
         answer == QLatin1String("y") || answer == QLatin1String("yes");
}

namespace {

// The store's name for this program's passwords, and for one of them.
const QString kStoreService = QStringLiteral("phonebook");
QString StoreKey(const QString& server, const QString& user) {
  return QStringLiteral("carddav:%1@%2").arg(user, server);
}

// A store may wait for the user to unlock it; not for ever.
constexpr std::chrono::minutes kStoreTimeout{2};

// Runs `job` to its end on this thread; false when it did not end in time.
bool RunToEnd(QKeychain::Job& job) {
  job.setAutoDelete(false);
  QEventLoop loop;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(kStoreTimeout, &loop, &QEventLoop::quit);
  bool ended = false;
  QObject::connect(&job, &QKeychain::Job::finished, &loop, [&ended] { ended = true; });
  job.start();
  if (!ended) loop.exec();
  return ended;
}

}  // namespace

SecretServiceAnswer FromSecretService(const QString& server, const QString& user) {
  QKeychain::ReadPasswordJob job(kStoreService);
  job.setKey(StoreKey(server, user));
  if (!RunToEnd(job)) return {};
  switch (job.error()) {
    case QKeychain::NoError:
      return {job.textData(), true};
    case QKeychain::EntryNotFound:
      return {std::nullopt, true};
    default:
      return {};
  }
}

bool KeepInSecretService(const QString& server, const QString& user, const QString& password) {
  QKeychain::WritePasswordJob job(kStoreService);
  job.setKey(StoreKey(server, user));
  job.setTextData(password);
  return RunToEnd(job) && job.error() == QKeychain::NoError;
}

}  // namespace carddav
