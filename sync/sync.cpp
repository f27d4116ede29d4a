#include "sync/sync.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>
#include <map>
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

// What the last sync with an address book left known: its sync token, and
// each card's version and stored numbers. Kept in the user's state folder,
// a file per data file, written only once the entries it accounts for are
// on the disk; a lost or damaged one only makes the next sync a whole one.
struct KnownCard {
  QString etag;
  QStringList numbers;  // the stored numbers its TELs read as, Latin-1
};

struct Known {
  QString url;
  QString token;
  std::map<QString, KnownCard> cards;  // by href
};

QString KnownPath() {
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  if (state.isEmpty()) state = QDir::homePath() + QStringLiteral("/.local/state");
  const QByteArray digest =
      QCryptographicHash::hash(DataFileKey().toUtf8(), QCryptographicHash::Sha1).toHex();
  return state + QStringLiteral("/phonebook/sync-") + QString::fromLatin1(digest) +
         QStringLiteral(".state");
}

constexpr char kKnownHeader[] = "phonebook sync state 1";

// A stored number kept as text: its bytes as Latin-1 characters, one each.
QString KeptNumber(std::string_view stored) {
  return QString::fromLatin1(stored.data(), static_cast<qsizetype>(stored.size()));
}
std::string StoredNumberOf(const QString& kept) { return kept.toLatin1().toStdString(); }

QByteArray Field(const QString& text) { return text.toUtf8().toPercentEncoding(); }
QString Unfield(const QByteArray& field) {
  return QString::fromUtf8(QByteArray::fromPercentEncoding(field));
}

Known LoadKnown(const QString& url) {
  Known known{url, {}, {}};
  QFile file(KnownPath());
  if (!file.open(QIODevice::ReadOnly)) return known;
  const QList<QByteArray> lines = file.readAll().split('\n');
  if (lines.size() < 3 || lines[0] != kKnownHeader || Unfield(lines[1]) != url) return known;
  known.token = Unfield(lines[2]);
  for (qsizetype i = 3; i < lines.size(); ++i) {
    const QList<QByteArray> fields = lines[i].split('\t');
    if (fields.size() < 2) continue;
    KnownCard& card = known.cards[Unfield(fields[0])];
    card.etag = Unfield(fields[1]);
    for (qsizetype f = 2; f < fields.size(); ++f) card.numbers.push_back(Unfield(fields[f]));
  }
  return known;
}

bool SaveKnown(const Known& known) {
  const QString path = KnownPath();
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  QByteArray out =
      QByteArray(kKnownHeader) + '\n' + Field(known.url) + '\n' + Field(known.token) + '\n';
  for (const auto& [href, card] : known.cards) {
    out += Field(href) + '\t' + Field(card.etag);
    for (const QString& number : card.numbers) out += '\t' + Field(number);
    out += '\n';
  }
  return file.write(out) == out.size() && file.commit();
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

// The user and password for `target`: never from the command line, never
// from a file of ours. From ~/.netrc where it has them, else asked on the
// terminal; the refusal otherwise.
std::variant<Credentials, Outcome> CredentialsFor(const SyncTarget& target) {
  const QString netrc = QDir::home().filePath(QStringLiteral(".netrc"));
  const NetrcAnswer from_netrc = FromNetrc(netrc, target.url.host(), target.user);
  if (from_netrc.refused) return Outcome{kLoginRefused, {}, {*from_netrc.refused}};
  if (from_netrc.found) return *from_netrc.found;
  if (target.user.isEmpty()) {
    return Outcome{
        exchange::kUsageError,
        {},
        {Text("Имя пользователя не известно: укажите --user ИМЯ или запись в ~/.netrc.")}};
  }
  const auto asked = AskOnTerminal(Text("Пароль %1 на %2: ").arg(target.user, target.url.host()));
  if (!asked) {
    return Outcome{kLoginRefused,
                   {},
                   {Text("Нет пароля: ни записи в ~/.netrc, ни терминала, чтобы его спросить.")}};
  }
  return Credentials{target.user, *asked};
}

// A sync stopped by `error` before anything was received or sent.
Outcome NothingMoved(const Error& error) {
  return {StatusOf(error.failure), {}, {error.text + Text("; ничего не передано.")}};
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

  auto credentials_found = CredentialsFor(target);
  if (auto* refused = std::get_if<Outcome>(&credentials_found)) return std::move(*refused);
  const Credentials credentials = std::get<Credentials>(credentials_found);

  phonebook::TPhoneBook book;
  phonebook::DataFile file(book);
  if (const auto error = exchange::LoadForTransfer(file)) {
    return {exchange::kDataFileFailed, {}, {*error + Text("; ничего не передано.")}};
  }
  book.SortInBackground();
  book.WaitUntilSorted();

  // The address book itself, or the user's one found from the server's
  // address; of several, the user chooses. One synced before is known to
  // be an address book: a sync with nothing new is one request.
  Known known = LoadKnown(target.url.toString());
  if (known.token.isEmpty()) {
    auto found = AddressBook::Find(target.url, credentials);
    if (const auto* error = std::get_if<Error>(&found)) {
      return NothingMoved(*error);
    }
    const std::vector<QUrl>& books = std::get<std::vector<QUrl>>(found);
    if (books.size() > 1) {
      QStringList lines = {Text("Адресных книг несколько; укажите одну из них:")};
      for (const QUrl& book : books) lines.push_back(book.toString(QUrl::RemoveUserInfo));
      return {exchange::kUsageError, {}, lines};
    }
    if (books.front() != target.url) {
      target.url = books.front();
      known = LoadKnown(target.url.toString());
    }
  }
  AddressBook server(target.url, credentials);
  // What changed since the last sync, and the cards to fetch: those whose
  // version is new. With no usable token, every card.
  auto listed = server.List(known.token);
  if (const auto* error = std::get_if<Error>(&listed)) {
    return NothingMoved(*error);
  }
  Listing listing = std::move(std::get<Listing>(listed));
  // A book that lacks a number the server was known to hold (a data file
  // restored from a backup, say) takes every card again.
  const bool book_has_all =
      std::all_of(known.cards.begin(), known.cards.end(), [&](const auto& card) {
        return std::all_of(
            card.second.numbers.begin(), card.second.numbers.end(),
            [&](const QString& n) { return book.FindPhone(StoredNumberOf(n)).has_value(); });
      });
  if (!listing.complete && !book_has_all) {
    listed = server.List(QString());
    if (const auto* error = std::get_if<Error>(&listed)) {
      return NothingMoved(*error);
    }
    listing = std::move(std::get<Listing>(listed));
    listing.complete = true;
  }
  // A whole listing is taken whole: every card is fetched and read again,
  // so that nothing the server holds is missed. Changes are taken by
  // version: a card whose version is known is not fetched.
  if (listing.complete) known.cards.clear();
  for (const QString& gone : listing.removed) known.cards.erase(gone);
  std::vector<QString> to_fetch;
  for (const Member& member : listing.members) {
    const auto was = known.cards.find(member.href);
    const bool known_version =
        was != known.cards.end() && !member.etag.isEmpty() && was->second.etag == member.etag;
    if (!known_version) to_fetch.push_back(member.href);
  }
  auto fetched = server.Fetch(to_fetch);
  if (const auto* error = std::get_if<Error>(&fetched)) {
    return NothingMoved(*error);
  }
  const std::vector<Card>& cards = std::get<std::vector<Card>>(fetched);
  remembered.setValue(QStringLiteral("url"), target.url.toString());
  remembered.setValue(QStringLiteral("user"), credentials.user);

  // Received: what the cards hold that the book lacks, as the import takes
  // it; the numbers the server holds, for what to send.
  exchange::ImportPlanner planner(book);
  QStringList problems;
  for (const Card& card : cards) {
    std::vector<exchange::ReadProblem> unread;
    KnownCard& kept = known.cards[card.href];
    kept = {card.etag, {}};
    try {
      exchange::ReadContacts(card.data, unread, [&](exchange::Contact&& contact) {
        for (const exchange::Contact::Phone& phone : contact.phones) {
          const exchange::WrittenNumber number = exchange::ReadWrittenNumber(phone.number);
          if (number.kind == exchange::WrittenNumber::Kind::kWhole) {
            kept.numbers.push_back(KeptNumber(exchange::StoredNumber(number.text)));
          }
        }
        planner.Take(contact);
      });
    } catch (const exchange::FormatError& error) {
      problems.push_back(target.url.resolved(QUrl(card.href)).toString(QUrl::RemoveUserInfo) +
                         QStringLiteral(": ") + Text(error.what()) + Text("; пропущено."));
    }
  }
  phonebook::PhoneSet on_server;
  for (const auto& [href, card] : known.cards) {
    for (const QString& number : card.numbers) on_server.Insert(StoredNumberOf(number));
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
    if (const auto* made = std::get_if<Put>(&put); made != nullptr && made->made) {
      known.cards[made->href] = {made->etag, {KeptNumber(entry.Phone.Value())}};
    }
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
    if (std::get<Put>(put).made) ++sent;
  }
  // What this sync accounts for, now on both sides: the next one starts
  // from here.
  known.token = listing.token;
  if (!SaveKnown(known)) {
    problems.push_back(
        Text("Состояние синхронизации не записано: следующая синхронизация "
             "будет полной."));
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
