#include "sync/sync.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>
#include <set>
#include <utility>

#include "exchange/texts.h"
#include "exchange/written_number.h"
#include "phonebook/phone_set.h"
#include "reports/data_file_reports.h"
#include "sync/failure_notice.h"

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

// The configuration and state files hold no password, but say which
// servers the user has: the user's alone, in folders of the user's alone.
void KeepPrivate(const QString& file) {
  QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  QFile::setPermissions(QFileInfo(file).absolutePath(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Writes what `remembered` was given, the user's alone.
void Keep(QSettings& remembered) {
  remembered.sync();
  KeepPrivate(remembered.fileName());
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

// What the last sync left known is kept in the user's state folder, a
// file per data file, written only once the entries it accounts for are
// on the disk; a lost or damaged one only makes the next sync a whole one.
QString KnownPath() {
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  if (state.isEmpty()) state = QDir::homePath() + QStringLiteral("/.local/state");
  const QByteArray digest =
      QCryptographicHash::hash(DataFileKey().toUtf8(), QCryptographicHash::Sha1).toHex();
  return state + QStringLiteral("/phonebook/sync-") + QString::fromLatin1(digest) +
         QStringLiteral(".state");
}

// A stored number kept as text: its bytes as Latin-1 characters, one each.
QString KeptNumber(std::string_view stored) {
  return QString::fromLatin1(stored.data(), static_cast<qsizetype>(stored.size()));
}
std::string StoredNumberOf(const QString& kept) { return kept.toLatin1().toStdString(); }

// The stored numbers the TELs of `contact` read as, kept as text.
QStringList StoredNumbersOf(const exchange::Contact& contact) {
  QStringList numbers;
  for (const exchange::Contact::Phone& phone : contact.phones) {
    const exchange::WrittenNumber number = exchange::ReadWrittenNumber(phone.number);
    if (number.kind == exchange::WrittenNumber::Kind::kWhole) {
      numbers.push_back(KeptNumber(exchange::StoredNumber(number.text)));
    }
  }
  return numbers;
}

// The stored numbers of every card in `vcards`; none where it is no vCard.
QStringList StoredNumbersOf(const QByteArray& vcards) {
  QStringList numbers;
  try {
    std::vector<exchange::ReadProblem> unread;
    exchange::ReadVCards(vcards, unread, [&numbers](exchange::Contact&& contact) {
      numbers += StoredNumbersOf(contact);
    });
  } catch (const exchange::FormatError&) {
  }
  return numbers;
}

// How many names a card to send is tried at when other cards have its
// first ones.
constexpr int kNamesTried = 3;

// The numbers taken of one card; a card with more is a hostile server's.
constexpr std::size_t kMostNumbersACard = 100;
// The entries one sync adds: more than a person's address book holds.
constexpr std::size_t kMostEntriesASync = 100000;

int StatusOf(Failure failure) {
  switch (failure) {
    case Failure::kUnreachable:
      return exchange::kServerUnreachable;
    case Failure::kLoginRefused:
      return exchange::kLoginRefused;
    case Failure::kUnusableAnswer:
    case Failure::kUntrusted:
      return exchange::kServerAnswerUnusable;
    case Failure::kWriteRefused:
    case Failure::kNoSpace:
      return exchange::kUnwritableOutput;
  }
  return exchange::kServerAnswerUnusable;
}

}  // namespace

std::variant<SyncTarget, Outcome> TargetFor(SyncTarget asked) {
  QSettings remembered = Remembered();
  remembered.beginGroup(DataFileKey());
  const QUrl remembered_url(remembered.value(QStringLiteral("url")).toString());
  if (asked.url.isEmpty()) {
    asked.url = remembered_url;
    if (asked.user.isEmpty()) asked.user = remembered.value(QStringLiteral("user")).toString();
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
    asked.ca_file = remembered.value(QStringLiteral("ca_file")).toString();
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

std::optional<QString> RememberOutcome(const Outcome& outcome) {
  QSettings remembered = Remembered();
  remembered.beginGroup(DataFileKey());
  if (remembered.value(QStringLiteral("url")).toString().isEmpty()) return std::nullopt;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  remembered.setValue(QStringLiteral("last_time"), now.toString(Qt::ISODateWithMs));
  remembered.setValue(QStringLiteral("last_status"), outcome.status);
  remembered.setValue(QStringLiteral("last_outcome"),
                      outcome.status == 0 ? outcome.summary : outcome.problems.value(0));
  FailureHistory history{
      remembered.value(QStringLiteral("failure")).toString(),
      QDateTime::fromString(remembered.value(QStringLiteral("failing_since")).toString(),
                            Qt::ISODateWithMs),
      remembered.value(QStringLiteral("told")).toString()};
  std::optional<QString> to_tell = FailureToTell(history, outcome, now);
  const std::pair<const char*, QString> kept[] = {
      {"failure", history.failure},
      {"failing_since", history.failing_since.isValid()
                            ? history.failing_since.toString(Qt::ISODateWithMs)
                            : QString()},
      {"told", history.told}};
  for (const auto& [key, value] : kept) {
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
  QString text = Text("Адресная книга: %1 (пользователь %2).")
                     .arg(url, remembered.value(QStringLiteral("user")).toString());
  const QDateTime last = QDateTime::fromString(
      remembered.value(QStringLiteral("last_time")).toString(), Qt::ISODateWithMs);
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

namespace {

// The password store's name for the server: its host and port.
QString StoreServer(const QUrl& url) {
  return url.host() + u':' +
         QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
}

}  // namespace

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

SyncRun::SyncRun(SyncTarget target, std::optional<Credentials> credentials,
                 const std::atomic<bool>* stop)
    : target_(std::move(target)), credentials_(std::move(credentials)), stop_(stop) {}

SyncState SyncRun::LoadKnown(const QString& url) {
  QFile file(KnownPath());
  if (!file.open(QIODevice::ReadOnly)) return SyncState{url, {}, {}, {}};
  return ReadSyncState(file.readAll(), url);
}

bool SyncRun::SaveKnown(const SyncState& known) {
  const QString path = KnownPath();
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const QByteArray out = WriteSyncState(known);
  if (file.write(out) != out.size() || !file.commit()) return false;
  KeepPrivate(path);
  return true;
}

bool SyncRun::NothingMoved(const Error& error) {
  outcome_ = {StatusOf(error.failure), {}, {error.text + Text("; ничего не передано.")}};
  return false;
}

void SyncRun::Load() {
  known_ = LoadKnown(target_.url.toString());
  for (const auto& [href, card] : known_.cards) {
    for (const QString& number : card.numbers) {
      const std::string stored = StoredNumberOf(number);
      if (stored.size() > phonebook::kPhoneCapacity) known_unstorable_ = true;
      known_numbers_.Insert(stored);
    }
  }
}

void SyncRun::Check(const phonebook::TPhoneBook& book, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to && found_.Size() < known_numbers_.Size(); ++i) {
    if (known_numbers_.Contains(book.At(i))) found_.Insert(book.At(i));
  }
}

bool SyncRun::Receive() {
  book_has_all_ = !known_unstorable_ && found_.Size() == known_numbers_.Size();
  known_numbers_ = {};
  found_ = {};
  if (!credentials_) {
    auto found = CredentialsFor(target_, /*may_ask=*/false);
    if (auto* refused = std::get_if<Outcome>(&found)) {
      outcome_ = std::move(*refused);
      return false;
    }
    credentials_ = std::get<Credentials>(std::move(found));
  }
  // The address book itself, or the user's one found from the server's
  // address; of several, the user chooses. One synced before is known to
  // be an address book: a sync with nothing new is one request.
  if (known_.token.isEmpty()) {
    auto found = AddressBook::Find(target_.url, *credentials_, target_.trusted, stop_);
    if (const auto* error = std::get_if<Error>(&found)) return NothingMoved(*error);
    const std::vector<QUrl>& books = std::get<std::vector<QUrl>>(found);
    if (books.size() > 1) {
      QStringList lines = {Text("Адресных книг несколько; укажите одну из них:")};
      for (const QUrl& book : books) lines.push_back(book.toString(QUrl::RemoveUserInfo));
      outcome_ = {exchange::kUsageError, {}, lines};
      return false;
    }
    if (books.front() != target_.url) {
      target_.url = books.front();
      known_ = LoadKnown(target_.url.toString());
      // Known for another address than the book was checked against.
      book_has_all_ = known_.cards.empty();
    }
  }
  AddressBook server(target_.url, *credentials_, target_.trusted, stop_);
  // What changed since the last sync, and the cards to fetch: those whose
  // version is new. With no usable token, every card is listed, and the
  // listing is held against what was known; a book that lacks what the
  // server was known to hold takes every card again.
  auto listed = server.List(book_has_all_ ? known_.token : QString());
  if (const auto* error = std::get_if<Error>(&listed)) return NothingMoved(*error);
  listing_ = std::move(std::get<Listing>(listed));
  // A whole listing names every card: a known one it lacks is gone. Changes
  // since a token name every card put since, unless it was deleted again.
  std::set<QString> listed_hrefs;
  for (const Member& member : listing_.members) listed_hrefs.insert(member.href);
  for (const QString& gone : listing_.removed) listed_hrefs.insert(gone);
  for (auto& [href, card] : known_.cards) {
    if ((listing_.complete || card.after_token) && !listed_hrefs.contains(href)) {
      listing_.removed.push_back(href);
    }
    card.after_token = false;
  }
  // Every number a card held: those that no card holds after this sync
  // were dropped on the server.
  held_before_ = known_.Held();
  for (const QString& gone : listing_.removed) known_.cards.erase(gone);
  std::vector<QString> to_fetch;
  for (const Member& member : listing_.members) {
    const auto was = known_.cards.find(member.href);
    const bool known_version = book_has_all_ && was != known_.cards.end() &&
                               !member.etag.isEmpty() && was->second.etag == member.etag;
    if (!known_version) to_fetch.push_back(member.href);
  }
  std::vector<QString> too_large;
  auto fetched = server.Fetch(to_fetch, too_large);
  if (const auto* error = std::get_if<Error>(&fetched)) return NothingMoved(*error);
  // Told once: known at its version, it is not fetched again until it changes.
  for (const QString& href : too_large) {
    problems_.push_back(Text("%1: карточка больше %2 МБ; пропущено.")
                            .arg(target_.url.resolved(QUrl(href)).toString(QUrl::RemoveUserInfo))
                            .arg(server.LimitsTaken().largest_answer >> 20));
    for (const Member& member : listing_.members) {
      if (member.href == href) known_.cards[href] = {member.etag, {}};
    }
  }
  QSettings remembered = Remembered();
  remembered.beginGroup(DataFileKey());
  remembered.setValue(QStringLiteral("url"), target_.url.toString());
  remembered.setValue(QStringLiteral("user"), credentials_->user);
  remembered.setValue(QStringLiteral("ca_file"), target_.ca_file);
  Keep(remembered);

  // The cards read, and the numbers they hold, for what to send.
  for (const Card& card : std::get<std::vector<Card>>(fetched)) {
    KnownCard& kept = known_.cards[card.href];
    kept = {card.etag, {}};
    ReadCard read{card.href, {}};
    const QString where = target_.url.resolved(QUrl(card.href)).toString(QUrl::RemoveUserInfo);
    std::vector<exchange::ReadProblem> unread;
    try {
      // Read as a vCard only: address data that happens to read as a CSV
      // table is no card.
      exchange::ReadVCards(card.data, unread, [&](exchange::Contact&& contact) {
        // No person has this many numbers: the rest are a hostile card's.
        if (contact.phones.size() > kMostNumbersACard) {
          problems_.push_back(Text("%1: в карточке %2 номеров; взяты первые %3, остальные "
                                   "пропущены (их можно добавить: phonebook --import).")
                                  .arg(where)
                                  .arg(contact.phones.size())
                                  .arg(kMostNumbersACard));
          contact.phones.resize(kMostNumbersACard);
        }
        kept.numbers += StoredNumbersOf(contact);
        read.contacts.push_back(std::move(contact));
      });
    } catch (const exchange::FormatError&) {
      problems_.push_back(where + Text(": не карточка vCard; пропущено."));
    }
    // What the reader could not take of the card, said as an import says it.
    for (const exchange::ReadProblem& problem : unread) {
      problems_.push_back(
          Text("%1, строка %2: %3; пропущено.").arg(where).arg(problem.line).arg(problem.reason));
    }
    read_.push_back(std::move(read));
  }
  return true;
}

bool SyncRun::Admit(phonebook::DataFile& file, const phonebook::TPhoneBook& book) {
  // Received: what the cards hold that the book lacks, as the import takes
  // it.
  exchange::ImportPlanner planner(book);
  for (const ReadCard& card : read_) {
    for (const exchange::Contact& contact : card.contacts) planner.Take(contact);
  }
  read_.clear();
  exchange::ImportPlan plan = planner.Finish();
  // A card whose number the book holds under the same names is the
  // union's common case (the book's own entry, read back), not a card left
  // out: it is not told (plan.stored_as_they_are). Under other names, it
  // is, as the import tells it.
  skipped_ = std::move(plan.skipped);
  cut_ = std::move(plan.cut);
  if (plan.entries.size() > kMostEntriesASync) {
    problems_.push_back(
        Text("Карточки сервера дали %1 новых записей — больше, чем берёт одна синхронизация "
             "(%2); остальные %3 не добавлены. Их можно добавить из выгрузки адресной книги: "
             "phonebook --import ФАЙЛ.")
            .arg(plan.entries.size())
            .arg(kMostEntriesASync)
            .arg(plan.entries.size() - kMostEntriesASync));
    plan.entries.resize(kMostEntriesASync);
  }
  if (!plan.entries.empty()) {
    try {
      const phonebook::AddResult result = file.AddEntries(plan.entries);
      received_ = plan.entries.size() - result.already_stored.size();
    } catch (const phonebook::IoError& error) {
      outcome_ = {exchange::StatusOfWriteError(error),
                  {},
                  problems_ + QStringList{QLatin1String(phonebook::kDataFileName) +
                                          QStringLiteral(": ") + reports::ErrorText(error) +
                                          Text("; ничего не получено и не отправлено.")}};
      return false;
    }
  }

  // What the server dropped since: numbers a card held before that none
  // holds now. Their entries stay in the book and are not sent back.
  const std::set<QString> held_now = known_.Held();
  for (const QString& number : held_before_) {
    if (!held_now.contains(number) && known_.dropped.insert(number).second) ++dropped_;
  }
  for (const QString& number : held_now) {
    // A number a card holds again is the server's once more.
    known_.dropped.erase(number);
    on_server_.Insert(StoredNumberOf(number));
  }
  for (const QString& number : known_.dropped) on_server_.Insert(StoredNumberOf(number));
  return true;
}

std::size_t SyncRun::PickFrom(std::size_t accounted) const {
  return listing_.complete || !listing_.removed.empty() ? 0 : accounted;
}

std::size_t SyncRun::Pick(const phonebook::TPhoneBook& book, std::size_t from, std::size_t to,
                          std::size_t most) {
  const std::span<const phonebook::TPhoneRecord> records = book.Records();
  std::size_t i = std::min(from, records.size());
  for (to = std::min(to, records.size()); i < to && to_send_.size() < most; ++i) {
    if (!on_server_.Contains(records[i]) && picked_.Insert(records[i])) {
      to_send_.push_back(records[i]);
    }
  }
  picked_up_to_ = i;
  return i;
}

bool SyncRun::Send() {
  AddressBook server(target_.url, *credentials_, target_.trusted, stop_);
  std::size_t sent = 0;
  const auto failed = [&](const Error& error) {
    outcome_ = {
        StatusOf(error.failure),
        {},
        problems_ + exchange::SkipLines(skipped_) +
            QStringList{error.text + Text("; получено записей: %1, отправлено: %2, остальное — при "
                                          "следующей синхронизации.")
                                         .arg(received_)
                                         .arg(sent)}};
    return false;
  };
  for (const phonebook::TPhoneRecord& entry : to_send_) {
    const QString number = KeptNumber(entry.Phone.Value());
    const QByteArray vcard = exchange::WriteVCards(std::span(&entry, 1));
    const QString uid = exchange::CardUid(entry);
    bool placed = false;
    for (int attempt = 0; attempt < kNamesTried && !placed; ++attempt) {
      const QString name =
          (attempt == 0 ? uid : uid + u'-' + QString::number(attempt)) + QStringLiteral(".vcf");
      const auto put = server.PutNew(name, vcard);
      if (const auto* error = std::get_if<Error>(&put)) return failed(*error);
      const Put& made = std::get<Put>(put);
      if (made.made) {
        known_.cards[made.href] = {made.etag, {number}, /*after_token=*/true};
        ++sent;
        placed = true;
        continue;
      }
      // A card is at that name already: sent by another copy meanwhile, or
      // another card there. Only the card itself tells which.
      const auto got = server.Get(name);
      if (const auto* error = std::get_if<Error>(&got)) return failed(*error);
      const Got& there = std::get<Got>(got);
      const QStringList holds = there.found ? StoredNumbersOf(there.card.data) : QStringList();
      if (holds.contains(number)) {
        known_.cards[there.card.href] = {there.card.etag, holds, /*after_token=*/true};
        placed = true;
      } else {
        problems_.push_back(
            Text("%1: там уже другая карточка; %2 отправляется по другому адресу.")
                .arg(target_.url.resolved(QUrl(name)).toString(QUrl::RemoveUserInfo),
                     QString::fromLatin1(entry.Phone.Value().data(),
                                         static_cast<qsizetype>(entry.Phone.Value().size()))));
      }
    }
    if (!placed) {
      problems_.push_back(
          Text("%1: не отправлено — по всем адресам для него другие карточки.").arg(number));
    }
  }
  // What this sync accounts for, now on both sides: the next one starts
  // from here.
  known_.token = listing_.token;
  if (!SaveKnown(known_)) {
    problems_.push_back(
        Text("Состояние синхронизации не записано: следующая синхронизация "
             "будет полной."));
  }
  accounted_ = picked_up_to_;
  outcome_.status = 0;
  outcome_.problems = problems_ + exchange::SkipLines(skipped_) + exchange::CutLines(cut_);
  const QString dropped =
      dropped_ == 0 ? QString()
                    : Text(" Удалено на сервере: %1, в справочнике остаются.").arg(dropped_);
  outcome_.summary = Text("Получено записей: %1. Отправлено записей: %2.%3 %4.%5")
                         .arg(received_)
                         .arg(sent)
                         .arg(dropped, exchange::SkipCounts(skipped_), exchange::CutCount(cut_));
  return true;
}

Outcome Sync(const SyncTarget& asked) {
  auto target = TargetFor(asked);
  if (auto* refused = std::get_if<Outcome>(&target)) return std::move(*refused);
  auto credentials = CredentialsFor(std::get<SyncTarget>(target), /*may_ask=*/true);
  if (auto* refused = std::get_if<Outcome>(&credentials)) return std::move(*refused);

  phonebook::TPhoneBook book;
  phonebook::DataFile file(book);
  exchange::TerminalLockWait wait;
  file.SetLockWait(&wait);
  if (const auto error = exchange::LoadForTransfer(file)) {
    return {exchange::kDataFileFailed, {}, {*error + Text("; ничего не передано.")}};
  }
  book.SortInBackground();
  book.WaitUntilSorted();
  SyncRun run(std::get<SyncTarget>(std::move(target)),
              std::get<Credentials>(std::move(credentials)));
  run.Load();
  run.Check(book, 0, book.Count());
  if (!run.Receive()) return run.Result();
  const auto not_kept = OfferToKeep(run.Target(), run.TakenCredentials());
  if (run.Admit(file, book)) {
    run.Pick(book, 0, book.Count());
    run.Send();
  }
  Outcome outcome = run.Result();
  if (not_kept) outcome.problems.push_back(*not_kept);
  return outcome;
}

}  // namespace carddav
