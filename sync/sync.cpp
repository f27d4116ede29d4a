#include "sync/sync.h"

#include <QDir>
#include <QHostAddress>
#include <QSettings>
#include <QStandardPaths>
#include <variant>

#include "exchange/texts.h"
#include "exchange/written_number.h"
#include "phonebook/phone_set.h"
#include "sync/carddav.h"

namespace carddav {
namespace {

using exchange::Outcome;
using exchange::Text;

// Where the address and user of each data file's server are kept: the
// user's configuration, a group per data file by its full path.
QSettings Remembered() {
  return QSettings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                       QStringLiteral("/phonebook/sync.ini"),
                   QSettings::IniFormat);
}

QString DataFileKey() {
  QString key = QDir::current().absoluteFilePath(QLatin1String(phonebook::kDataFileName));
  // QSettings reads "/" as a group's end.
  return key.replace(u'/', u'|');
}

// Plain HTTP would carry the password in the clear: only to this machine.
bool SafeToSendAPassword(const QUrl& url) {
  if (url.scheme() == QLatin1String("https")) return true;
  if (url.scheme() != QLatin1String("http")) return false;
  const QString host = url.host();
  return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

int StatusOf(Failure failure) {
  switch (failure) {
    case Failure::kUnreachable:
      return kServerUnreachable;
    case Failure::kLoginRefused:
      return kLoginRefused;
    case Failure::kUnusableAnswer:
      return kServerAnswerUnusable;
  }
  return kServerAnswerUnusable;
}

}  // namespace

Outcome Sync(SyncTarget target) {
  QSettings remembered = Remembered();
  remembered.beginGroup(DataFileKey());
  if (target.url.isEmpty()) {
    target.url = QUrl(remembered.value(QStringLiteral("url")).toString());
    if (target.user.isEmpty()) target.user = remembered.value(QStringLiteral("user")).toString();
    if (target.url.isEmpty()) {
      return {exchange::kUsageError,
              {},
              {Text("Адрес адресной книги не известен для этого файла: укажите его, "
                    "phonebook --sync АДРЕС.")}};
    }
  }
  if (!target.url.isValid() || target.url.host().isEmpty()) {
    return {
        exchange::kUsageError, {}, {Text("Это не адрес адресной книги: ") + target.url.toString()}};
  }
  if (!SafeToSendAPassword(target.url)) {
    return {exchange::kUsageError,
            {},
            {Text("Адрес без https: пароль ушёл бы по сети открытым текстом. Ничего не "
                  "передано.")}};
  }

  // The password: never on the command line, never in a file of ours.
  const QString netrc = QDir::home().filePath(QStringLiteral(".netrc"));
  const NetrcAnswer from_netrc = FromNetrc(netrc, target.url.host(), target.user);
  if (from_netrc.refused) return {kLoginRefused, {}, {*from_netrc.refused}};
  Credentials credentials;
  if (from_netrc.found) {
    credentials = *from_netrc.found;
  } else {
    if (target.user.isEmpty()) {
      return {exchange::kUsageError,
              {},
              {Text("Имя пользователя не известно: укажите --user ИМЯ или запись в ~/.netrc.")}};
    }
    const auto asked = AskOnTerminal(Text("Пароль %1 на %2: ").arg(target.user, target.url.host()));
    if (!asked) {
      return {kLoginRefused,
              {},
              {Text("Нет пароля: ни записи в ~/.netrc, ни терминала, чтобы его спросить.")}};
    }
    credentials = {target.user, *asked};
  }

  phonebook::TPhoneBook book;
  phonebook::DataFile file(book);
  if (const auto error = exchange::LoadForTransfer(file)) {
    return {exchange::kDataFileFailed, {}, {*error + Text("; ничего не передано.")}};
  }
  book.SortInBackground();
  book.WaitUntilSorted();

  // The address book itself, or the user's one found from the server's
  // address; of several, the user chooses.
  auto found = AddressBook::Find(target.url, credentials);
  if (const auto* error = std::get_if<Error>(&found)) {
    return {StatusOf(error->failure), {}, {error->text + Text("; ничего не передано.")}};
  }
  const std::vector<QUrl>& books = std::get<std::vector<QUrl>>(found);
  if (books.size() > 1) {
    QStringList lines = {Text("Адресных книг несколько; укажите одну из них:")};
    for (const QUrl& book : books) lines.push_back(book.toString(QUrl::RemoveUserInfo));
    return {exchange::kUsageError, {}, lines};
  }
  target.url = books.front();
  AddressBook server(target.url, credentials);
  auto listed = server.Cards();
  if (const auto* error = std::get_if<Error>(&listed)) {
    return {StatusOf(error->failure), {}, {error->text + Text("; ничего не передано.")}};
  }
  const std::vector<Card>& cards = std::get<std::vector<Card>>(listed);
  remembered.setValue(QStringLiteral("url"), target.url.toString());
  remembered.setValue(QStringLiteral("user"), credentials.user);

  // Received: what the cards hold that the book lacks, as the import takes
  // it; the numbers the server holds, for what to send.
  exchange::ImportPlanner planner(book);
  phonebook::PhoneSet on_server;
  QStringList problems;
  for (const Card& card : cards) {
    std::vector<exchange::ReadProblem> unread;
    try {
      exchange::ReadContacts(card.data, unread, [&](exchange::Contact&& contact) {
        for (const exchange::Contact::Phone& phone : contact.phones) {
          const exchange::WrittenNumber number = exchange::ReadWrittenNumber(phone.number);
          if (number.kind == exchange::WrittenNumber::Kind::kWhole) {
            on_server.Insert(exchange::StoredNumber(number.text));
          }
        }
        planner.Take(contact);
      });
    } catch (const exchange::FormatError& error) {
      problems.push_back(card.url.toString(QUrl::RemoveUserInfo) + QStringLiteral(": ") +
                         Text(error.what()) + Text("; пропущено."));
    }
  }
  exchange::ImportPlan plan = planner.Finish();
  // A card whose number the book holds is the union's common case, not a
  // card left out: it is not told.
  std::erase_if(plan.skipped, [](const exchange::Skipped& skipped) {
    return skipped.reason == exchange::SkipReason::kAlreadyStored;
  });
  std::size_t received = plan.entries.size();
  if (!plan.entries.empty()) {
    try {
      const phonebook::AddResult result = file.AddEntries(plan.entries);
      received -= result.already_stored.size();
    } catch (const phonebook::IoError& error) {
      return {exchange::kDataFileFailed,
              {},
              problems + QStringList{QLatin1String(phonebook::kDataFileName) +
                                     QStringLiteral(": ") + QString::fromLocal8Bit(error.what()) +
                                     Text("; ничего не получено и не отправлено.")}};
    }
  }

  // Sent: the entries whose numbers no card holds, each number once.
  std::size_t sent = 0;
  phonebook::PhoneSet sending;
  for (const phonebook::TPhoneRecord& entry : book.Records()) {
    if (on_server.Contains(entry) || !sending.Insert(entry)) continue;
    const auto put = server.PutNew(exchange::CardUid(entry) + QStringLiteral(".vcf"),
                                   exchange::WriteVCards(std::span(&entry, 1)));
    if (const auto* error = std::get_if<Error>(&put)) {
      return {StatusOf(error->failure),
              {},
              problems + exchange::SkipLines(plan.skipped) +
                  QStringList{error->text +
                              Text("; получено записей: %1, отправлено: %2, остальное — при "
                                   "следующей синхронизации.")
                                  .arg(received)
                                  .arg(sent)}};
    }
    // A card already at its name: another copy sent it meanwhile.
    if (std::get<bool>(put)) ++sent;
  }
  Outcome outcome;
  outcome.problems = problems + exchange::SkipLines(plan.skipped);
  outcome.summary = Text("Получено записей: %1. Отправлено записей: %2. %3.")
                        .arg(received)
                        .arg(sent)
                        .arg(exchange::SkipCounts(plan.skipped));
  return outcome;
}

}  // namespace carddav
