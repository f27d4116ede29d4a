#include "sync/credentials.h"

#include <fcntl.h>
#include <qt6keychain/keychain.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <iterator>
#include <string>

#include "exchange/exit_status.h"
#include "exchange/texts.h"
#include "phonebook/unique_fd.h"
#include "reports/outside_text.h"

namespace carddav {

using exchange::Outcome;
using exchange::Text;

NetrcAnswer FromNetrc(const QString& netrc, const QString& host, const QString& user) {
  QFile file(netrc);
  if (!file.open(QIODevice::ReadOnly)) return {};
  struct stat st = {};
  if (fstat(file.handle(), &st) != 0) return {};
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    return {std::nullopt, netrc + Text(": файл могут читать или менять другие пользователи "
                                       "(нужны права 0600); пароль из него не взят.")};
  }
  constexpr qint64 kLargestNetrc = 1 << 20;
  auto entry = NetrcEntryFor(file.read(kLargestNetrc), host, user);
  if (entry) KeepOutOfCoreDumps();
  return {std::move(entry), std::nullopt};
}

namespace {

// The tokens of a .netrc file as curl reads them: separated by white
// space; a token in double quotes may hold spaces, and \" \\ \n \r \t in
// it stand for a quote, a backslash, a line end, a return and a tab.
QStringList NetrcTokens(const QByteArray& text) {
  QStringList tokens;
  qsizetype i = 0;
  const qsizetype n = text.size();
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < n) {
    while (i < n && is_space(text[i])) ++i;
    if (i == n) break;
    QByteArray token;
    if (text[i] == '"') {
      for (++i; i < n && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < n) {
          const char escaped = text[++i];
          token += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped;
        } else {
          token += text[i];
        }
      }
      ++i;  // the closing quote
    } else {
      while (i < n && !is_space(text[i])) token += text[i++];
    }
    tokens.push_back(QString::fromUtf8(token));
  }
  return tokens;
}

}  // namespace

std::optional<Credentials> NetrcEntryFor(const QByteArray& text, const QString& host,
                                         const QString& user) {
  const QStringList tokens = NetrcTokens(text);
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

namespace {

// The terminal's settings from before a quiet prompt, put back by a signal
// that ends the program during it.
int g_quiet_tty = -1;
termios g_tty_before = {};
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void RestoreTerminalAndEnd(int signal) {
  tcsetattr(g_quiet_tty, TCSANOW, &g_tty_before);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

// While it lives, a signal that ends the program first gives the terminal
// its echo back.
class TerminalRestoredOnSignals {
 public:
  TerminalRestoredOnSignals(int tty, const termios& before) {
    g_quiet_tty = tty;
    g_tty_before = before;
    struct sigaction restore = {};
    restore.sa_handler = RestoreTerminalAndEnd;
    sigemptyset(&restore.sa_mask);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], &restore, &previous_[i]);
    }
  }
  ~TerminalRestoredOnSignals() {
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
    g_quiet_tty = -1;
  }
  TerminalRestoredOnSignals(const TerminalRestoredOnSignals&) = delete;
  TerminalRestoredOnSignals& operator=(const TerminalRestoredOnSignals&) = delete;

 private:
  struct sigaction previous_[std::size(kEndingSignals)] = {};
};

}  // namespace

std::optional<QString> AskOnTerminal(const QString& prompt) {
  const phonebook::UniqueFd tty = OpenTerminal();
  termios before = {};
  if (!tty.Valid() || tcgetattr(tty.Get(), &before) != 0) return std::nullopt;
  KeepOutOfCoreDumps();
  // Quiet before the prompt shows: what is typed after it is never echoed.
  termios quiet = before;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  QString password;
  {
    const TerminalRestoredOnSignals restored(tty.Get(), before);
    tcsetattr(tty.Get(), TCSAFLUSH, &quiet);
    Show(tty.Get(), reports::ForTerminal(prompt).toLocal8Bit());
    password = ReadLine(tty.Get());
    tcsetattr(tty.Get(), TCSAFLUSH, &before);
  }
  Show(tty.Get(), "\n");
  return password;
}

void KeepOutOfCoreDumps() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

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
      KeepOutOfCoreDumps();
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

QString StoreServer(const QUrl& url) {
  return url.host() + u':' +
         QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
}

std::variant<Credentials, Outcome> CredentialsFor(const SyncTarget& target, bool may_ask) {
  const QString netrc = QDir::home().filePath(QStringLiteral(".netrc"));
  const NetrcAnswer from_netrc = FromNetrc(netrc, target.url.host(), target.user);
  if (from_netrc.refused) return Outcome{exchange::kLoginRefused, {}, {*from_netrc.refused}};
  if (from_netrc.found) return *from_netrc.found;
  if (target.user.isEmpty()) {
    return Outcome{
        exchange::kUsageError,
        {},
        {Text("Имя пользователя не известно: укажите --user ИМЯ или запись в ~/.netrc.")}};
  }
  const SecretServiceAnswer stored = FromSecretService(StoreServer(target.url), target.user);
  if (stored.password) return Credentials{target.user, *stored.password};
  const auto asked =
      may_ask ? AskOnTerminal(Text("Пароль %1 на %2: ").arg(target.user, target.url.host()))
              : std::nullopt;
  if (!asked) {
    return Outcome{exchange::kLoginRefused,
                   {},
                   {Text("Нет пароля: ни записи в ~/.netrc, ни в хранилище паролей, ни "
                         "терминала, чтобы его спросить.")}};
  }
  return Credentials{target.user, *asked, stored.available, /*typed=*/true};
}

std::optional<QString> OfferToKeep(const SyncTarget& target, const Credentials& credentials) {
  if (!credentials.typed) return std::nullopt;
  // Where it is not kept, the window's own syncs have no password.
  const QString window_has_none =
      Text(
          " Окно программы синхронизирует само только с паролем из ~/.netrc (machine %1 "
          "login %2 password …, chmod 600) или из хранилища паролей рабочего стола.")
          .arg(target.url.host(), credentials.user);
  if (!credentials.may_keep) {
    return Text("Пароль введён в терминале и нигде не сохранён: хранилища паролей нет.") +
           window_has_none;
  }
  if (!AskYesOnTerminal(Text("Сохранить пароль в хранилище паролей рабочего стола? [д/Н] "))) {
    return Text("Пароль не сохранён.") + window_has_none;
  }
  if (KeepInSecretService(StoreServer(target.url), credentials.user, credentials.password)) {
    return std::nullopt;
  }
  return Text("Пароль не сохранён: хранилище паролей его не приняло.") + window_has_none;
}

}  // namespace carddav
