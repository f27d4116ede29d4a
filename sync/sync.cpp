#include "sync/sync.h"

#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange/contacts.h"
#include "exchange/exit_status.h"
#include "exchange/texts.h"
#include "exchange/written_number.h"
#include "phonebook/phone_set.h"
#include "reports/data_file_reports.h"
#include "sync/carddav.h"
#include "sync/sync_state.h"

namespace carddav {
namespace {

using exchange::Outcome;
using exchange::Text;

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

// How many names a card to send is tried at when another card has its
// first one: its own, and one more. A server that refuses the second too
// refuses the card.
constexpr int kNamesTried = 2;

// The entries of `entries` by person (exchange::SamePerson), each person's
// in their order, the people in the order first met; an entry without a
// name is a person of its own.
std::vector<std::vector<phonebook::TPhoneRecord>> People(
    const std::vector<phonebook::TPhoneRecord>& entries) {
  std::vector<std::vector<phonebook::TPhoneRecord>> people;
  std::map<std::string, std::size_t> person_of;  // by the names and the address
  for (const phonebook::TPhoneRecord& entry : entries) {
    std::string key;
    for (const std::string_view part : {entry.FirstName.Value(), entry.Patronymic.Value(),
                                        entry.Surname.Value(), entry.Address.Value()}) {
      key.append(part);
      key += '\0';
    }
    const auto [at, fresh] = person_of.try_emplace(std::move(key), people.size());
    if (!fresh && exchange::SamePerson(people[at->second].front(), entry)) {
      people[at->second].push_back(entry);
      continue;
    }
    at->second = people.size();
    people.push_back({entry});
  }
  return people;
}

// The vCard `card` with `tels` (whole lines) before its last END:VCARD.
QByteArray WithTels(const QByteArray& card, const QByteArray& tels) {
  const qsizetype end = card.toUpper().lastIndexOf("END:VCARD");
  if (end < 0) return card;
  QByteArray merged = card;
  if (end > 0 && merged.at(end - 1) != '\n') return card;
  merged.insert(end, tels);
  return merged;
}

// The numbers taken of one card; a card with more is a hostile server's.
constexpr std::size_t kMostNumbersACard = 100;
// The entries one sync adds: more than a person's address book holds.
constexpr std::size_t kMostEntriesASync = 100000;

}  // namespace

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

// The state one sync carries from step to step, and the steps on it,
// each returning false where it ended the sync, with Result() saying how.
class SyncSteps {
 public:
  SyncSteps(SyncTarget target, std::optional<Credentials> credentials,
            const std::atomic<bool>* stop);

  void Load();
  void Check(const phonebook::TPhoneBook& book, std::size_t from, std::size_t to);
  bool Receive();
  bool Admit(phonebook::DataFile& file, const phonebook::TPhoneBook& book);
  std::size_t PickFrom(std::size_t accounted) const;
  std::size_t Pick(const phonebook::TPhoneBook& book, std::size_t from, std::size_t to,
                   std::size_t most);
  std::size_t Picked() const { return to_send_.size(); }
  void PlanMerges(const phonebook::TPhoneBook& book);
  bool Send();

  const exchange::Outcome& Result() const { return outcome_; }
  const SyncTarget& Target() const { return target_; }
  const Credentials& TakenCredentials() const { return *credentials_; }
  std::size_t Received() const { return received_; }
  std::size_t Accounted() const { return accounted_; }

 private:
  // Ends the sync with `error`, before anything was received or sent.
  bool NothingMoved(const Error& error);
  // Receive's steps, each false where it ended the sync: the user and
  // password; the address book itself; what changed since the last sync,
  // and which cards to fetch; the fetched cards read; what the server
  // holds now, and what it dropped.
  bool TakeCredentials();
  bool FindTheBook();
  bool ListChanges(AddressBook& server, std::vector<QString>& to_fetch);
  void ReadCards(const std::vector<Card>& cards);
  bool WorkOutWhatTheServerHolds();
  // The numbers of the known card at `href`, gone or changed, are
  // perhaps dropped on the server.
  void ForgetNumbersOf(const QString& href);
  // Puts the entries of one person on the server, in the person's card,
  // adding `sent` the numbers it put there; the error that ended it.
  std::optional<Error> PlacePerson(AddressBook& server,
                                   const std::vector<phonebook::TPhoneRecord>& person,
                                   std::size_t& sent);

  SyncTarget target_;
  std::optional<Credentials> credentials_;
  const std::atomic<bool>* stop_;
  SyncState known_;
  // The state as the file held it: one that is so still is not written
  // again.
  struct {
    QString url;
    QString token;
    std::set<QString> dropped;
  } as_read_;
  void TakeAsRead(SyncState state);
  bool AsRead() const;
  // The numbers the known cards hold, marked as Check finds them in the
  // book, and whether one is no stored number at all.
  phonebook::PhoneSet known_numbers_;
  bool known_unstorable_ = false;
  // The book's first entries, each of which Check found to hold a number
  // of a known card, met for the first time: while no card came or went,
  // the server holds them all.
  std::size_t all_known_below_ = 0;
  bool on_server_is_known_ = false;  // on_server_ holds the known numbers
  bool book_has_all_ = true;
  Listing listing_;
  struct ReadCard {
    QString href;
    std::vector<exchange::Contact> contacts;
  };
  std::vector<ReadCard> read_;
  // The numbers of the cards gone or changed: those that no card holds
  // after this sync were dropped on the server.
  std::vector<QString> maybe_dropped_;
  // The numbers not to send: those the server's cards hold, and those it
  // dropped.
  phonebook::PhoneSet on_server_;
  std::size_t dropped_ = 0;  // numbers the server dropped since the last sync
  phonebook::PhoneSet picked_;
  std::vector<phonebook::TPhoneRecord> to_send_;
  // People whose numbers an older version put one card a number: their
  // entries, and those cards by href and version.
  struct Merge {
    std::vector<phonebook::TPhoneRecord> entries;
    std::vector<std::pair<QString, QString>> cards;
  };
  std::vector<Merge> merges_;
  std::vector<exchange::Skipped> skipped_;
  std::vector<exchange::CutText> cut_;
  QStringList problems_;
  std::size_t received_ = 0;
  std::size_t accounted_ = 0;
  std::size_t picked_up_to_ = 0;
  exchange::Outcome outcome_;
};

SyncSteps::SyncSteps(SyncTarget target, std::optional<Credentials> credentials,
                     const std::atomic<bool>* stop)
    : target_(std::move(target)), credentials_(std::move(credentials)), stop_(stop) {}

bool SyncSteps::NothingMoved(const Error& error) {
  outcome_ = {StatusOf(error.failure), {}, {error.text + Text("; ничего не передано.")}};
  return false;
}

void SyncSteps::TakeAsRead(SyncState state) {
  as_read_ = {state.url, state.token, state.dropped};
  known_ = std::move(state);
}

bool SyncSteps::AsRead() const {
  return known_.url == as_read_.url && known_.token == as_read_.token &&
         known_.dropped == as_read_.dropped && known_.cards.AsRead();
}

void SyncSteps::Load() {
  TakeAsRead(LoadSyncState(target_.url.toString()));
  // A card holds a number, as a rule: room for them made at once.
  known_numbers_.Reserve(known_.cards.Size());
  phonebook::PhoneSet::Filler known(known_numbers_);
  known_.cards.ForEachNumber([this, &known](std::string_view stored) {
    if (stored.size() > phonebook::kPhoneCapacity) known_unstorable_ = true;
    known.Add(stored);
  });
}

void SyncSteps::Check(const phonebook::TPhoneBook& book, std::size_t from, std::size_t to) {
  constexpr std::size_t kAhead = phonebook::PhoneSet::kAhead;
  for (std::size_t i = from; i < to && known_numbers_.Ticked() < known_numbers_.Size(); ++i) {
    if (i + kAhead < to) known_numbers_.Prefetch(book.At(i + kAhead));
    if (known_numbers_.Tick(book.At(i)) && i == all_known_below_) ++all_known_below_;
  }
}

bool SyncSteps::Receive() {
  book_has_all_ = !known_unstorable_ && known_numbers_.Ticked() == known_numbers_.Size();
  if (!TakeCredentials() || !FindTheBook()) return false;
  AddressBook server(target_.url, *credentials_, target_.trusted, stop_);
  std::vector<QString> to_fetch;
  if (!ListChanges(server, to_fetch)) return false;
  std::vector<QString> too_large;
  auto fetched = server.Fetch(to_fetch, too_large);
  if (const auto* error = std::get_if<Error>(&fetched)) return NothingMoved(*error);
  // Told once: known at its version, it is not fetched again until it changes.
  for (const QString& href : too_large) {
    problems_.push_back(Text("%1: карточка больше %2 МБ; пропущено.")
                            .arg(target_.url.resolved(QUrl(href)).toString(QUrl::RemoveUserInfo),
                                 QString::number(server.LimitsTaken().largest_answer >> 20)));
    for (const Member& member : listing_.members) {
      if (member.href != href) continue;
      ForgetNumbersOf(href);
      known_.cards.Set(href, {member.etag, {}});
    }
  }
  if (const std::optional<phonebook::IoError> error = RememberTarget(target_, credentials_->user)) {
    problems_.push_back(Text("Адрес адресной книги не записан в sync.ini (%1): в следующий раз "
                             "укажите его снова.")
                            .arg(reports::ErrorText(*error)));
  }
  ReadCards(std::get<std::vector<Card>>(fetched));
  return WorkOutWhatTheServerHolds();
}

bool SyncSteps::TakeCredentials() {
  if (credentials_) return true;
  auto found = CredentialsFor(target_, /*may_ask=*/false);
  if (auto* refused = std::get_if<Outcome>(&found)) {
    outcome_ = std::move(*refused);
    return false;
  }
  credentials_ = std::get<Credentials>(std::move(found));
  return true;
}

bool SyncSteps::FindTheBook() {
  // The address book itself, or the user's one found from the server's
  // address; of several, the user chooses. One synced before is known to
  // be an address book: a sync with nothing new is one request.
  if (!known_.token.isEmpty()) return true;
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
    TakeAsRead(LoadSyncState(target_.url.toString()));
    known_numbers_ = {};
    // Known for another address than the book was checked against.
    book_has_all_ = known_.cards.Empty();
  }
  return true;
}

void SyncSteps::ForgetNumbersOf(const QString& href) {
  if (const std::optional<KnownCard> card = known_.cards.Find(href)) {
    maybe_dropped_.insert(maybe_dropped_.end(), card->numbers.begin(), card->numbers.end());
  }
}

bool SyncSteps::ListChanges(AddressBook& server, std::vector<QString>& to_fetch) {
  // What changed since the last sync, and the cards to fetch: those whose
  // version is new. With no usable token, every card is listed, and the
  // listing is held against what was known; a book that lacks what the
  // server was known to hold takes every card again.
  auto listed = server.List(book_has_all_ ? known_.token : QString());
  if (const auto* error = std::get_if<Error>(&listed)) return NothingMoved(*error);
  listing_ = std::move(std::get<Listing>(listed));
  // Moved for good: the new address is the one remembered, and the state
  // is kept for it; the cards are known anew by their new names.
  if (const std::optional<QUrl>& moved = server.MovedTo()) {
    problems_.push_back(Text("Адресная книга переехала: %1 — теперь синхронизируется с этим "
                             "адресом.")
                            .arg(moved->toString(QUrl::RemoveUserInfo)));
    target_.url = *moved;
    known_.url = moved->toString();
  }
  // A whole listing names every card: a known one it lacks is gone. Changes
  // since a token name every card put since, unless it was deleted again.
  std::set<QString> listed_hrefs;
  for (const Member& member : listing_.members) listed_hrefs.insert(member.href);
  for (const QString& gone : listing_.removed) listed_hrefs.insert(gone);
  known_.cards.TakeAfterToken(listing_.complete, [&](const QString& href) {
    if (!listed_hrefs.contains(href)) listing_.removed.push_back(href);
  });
  // The known numbers are what the server holds while no card came or
  // went; else they go now, before any card is fetched.
  if (!listing_.members.empty() || !listing_.removed.empty()) known_numbers_ = {};
  for (const QString& gone : listing_.removed) {
    ForgetNumbersOf(gone);
    known_.cards.Erase(gone);
  }
  for (const Member& member : listing_.members) {
    const std::optional<KnownCard> was = known_.cards.Find(member.href);
    const bool known_version =
        book_has_all_ && was && !member.etag.isEmpty() && was->etag == member.etag;
    if (!known_version) to_fetch.push_back(member.href);
  }
  return true;
}

void SyncSteps::ReadCards(const std::vector<Card>& cards) {
  // The cards read, and the numbers they hold, for what to send.
  for (const Card& card : cards) {
    ForgetNumbersOf(card.href);
    KnownCard kept{card.etag, {}};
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
                                  .arg(where, QString::number(contact.phones.size()),
                                       QString::number(kMostNumbersACard)));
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
      problems_.push_back(exchange::UnreadLine(where, problem));
    }
    known_.cards.Set(card.href, std::move(kept));
    read_.push_back(std::move(read));
  }
}

bool SyncSteps::WorkOutWhatTheServerHolds() {
  // What the server holds, and what it dropped since: numbers a card held
  // before that none holds now. Their entries stay in the book and are not
  // sent back. Worked out here, off the book's thread: a pass over every
  // known card.
  if (known_numbers_.Size() > 0) {
    // Nothing came or went: the numbers the state knew, no second pass.
    on_server_ = std::move(known_numbers_);
    known_numbers_ = {};
    on_server_is_known_ = true;
  } else {
    on_server_.Reserve(known_.cards.Size() + known_.dropped.size());
    known_.cards.ForEachNumber([this](std::string_view stored) { on_server_.Insert(stored); });
  }
  for (const QString& number : maybe_dropped_) {
    if (!on_server_.Contains(StoredNumberOf(number)) && known_.dropped.insert(number).second) {
      ++dropped_;
    }
  }
  std::vector<QString>().swap(maybe_dropped_);
  // A number a card holds again is the server's once more.
  for (auto number = known_.dropped.begin(); number != known_.dropped.end();) {
    number = on_server_.Contains(StoredNumberOf(*number)) ? known_.dropped.erase(number)
                                                          : std::next(number);
  }
  for (const QString& number : known_.dropped) on_server_.Insert(StoredNumberOf(number));
  // Each pass over the known cards reads the state file again: one changed
  // meanwhile by another program leaves what the server holds not all
  // known, and a number it holds could be sent again.
  if (!known_.cards.Readable()) {
    outcome_ = {exchange::kUnreadableInput,
                {},
                {Text("Файл состояния синхронизации изменился во время синхронизации; ничего не "
                      "передано.")}};
    return false;
  }
  return true;
}

bool SyncSteps::Admit(phonebook::DataFile& file, const phonebook::TPhoneBook& book) {
  // Received: what the cards hold that the book lacks, as the import takes
  // it.
  exchange::ImportPlanner planner(book);
  if (!read_.empty() && !book.LookUpsReady()) {
    // The cards' numbers, as a plan against no book gives them, are looked
    // for in one pass over the book: a sync does not wait for the book's
    // sorting.
    const phonebook::TPhoneBook none;
    exchange::ImportPlanner numbers_only(none);
    for (const ReadCard& card : read_) {
      for (const exchange::Contact& contact : card.contacts) numbers_only.Take(contact);
    }
    planner.LookUpWith(exchange::LookUpByPass(book, numbers_only.Finish().entries));
  }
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
            .arg(QString::number(plan.entries.size()), QString::number(kMostEntriesASync),
                 QString::number(plan.entries.size() - kMostEntriesASync)));
    plan.entries.resize(kMostEntriesASync);
  }
  if (!plan.entries.empty()) {
    try {
      const phonebook::AddResult result = file.AddEntries(plan.entries);
      received_ = plan.entries.size() - result.already_stored.size();
    } catch (const phonebook::IoError& error) {
      outcome_ = {
          exchange::StatusOfWriteError(error),
          {},
          QStringList{QLatin1String(phonebook::kDataFileName) + QStringLiteral(": ") +
                      reports::WriteFailureText(error, Text("ничего не получено и не отправлено")) +
                      u'.'} +
              problems_};
      return false;
    }
  }
  return true;
}

std::size_t SyncSteps::PickFrom(std::size_t accounted) const {
  return listing_.complete || !listing_.removed.empty() ? 0 : accounted;
}

std::size_t SyncSteps::Pick(const phonebook::TPhoneBook& book, std::size_t from, std::size_t to,
                            std::size_t most) {
  const std::span<const phonebook::TPhoneRecord> records = book.Records();
  std::size_t i = std::min(from, records.size());
  to = std::min(to, records.size());
  // Those Check found on the server need no second look.
  if (on_server_is_known_) i = std::max(i, std::min(all_known_below_, to));
  constexpr std::size_t kAhead = phonebook::PhoneSet::kAhead;
  for (; i < to && to_send_.size() < most; ++i) {
    if (i + kAhead < to) on_server_.Prefetch(records[i + kAhead]);
    if (!on_server_.Contains(records[i]) && picked_.Insert(records[i])) {
      to_send_.push_back(records[i]);
    }
  }
  picked_up_to_ = i;
  return i;
}

std::optional<Error> SyncSteps::PlacePerson(AddressBook& server,
                                            const std::vector<phonebook::TPhoneRecord>& person,
                                            std::size_t& sent) {
  const phonebook::TPhoneRecord& entry = person.front();
  const QString number = KeptNumber(entry.Phone.Value());
  QStringList numbers;
  for (const phonebook::TPhoneRecord& one : person) {
    numbers.push_back(KeptNumber(one.Phone.Value()));
  }
  // One card a person, named by the person: a number added later, here
  // or on another machine, finds the card the person's first went to.
  const bool named = exchange::SamePerson(entry, entry);
  const QString uid = exchange::PersonUid(entry);
  bool placed = false;
  for (int attempt = 0; attempt < kNamesTried && !placed; ++attempt) {
    const QString name =
        (attempt == 0 ? uid : uid + u'-' + QString::number(attempt)) + QStringLiteral(".vcf");
    const auto put = server.PutNew(name, exchange::WritePersonCard(person));
    if (const auto* error = std::get_if<Error>(&put)) return *error;
    const Put& made = std::get<Put>(put);
    if (made.made) {
      known_.cards.Set(made.href, {made.etag, numbers, /*after_token=*/true});
      sent += person.size();
      placed = true;
      continue;
    }
    // A card is at that name already: the person's, from an earlier sync
    // or another machine, or another card there. Only the card itself
    // tells which; the person's gains the numbers it lacks, the phone's
    // own changes to it kept, over the version read (If-Match), which is
    // read again once where it changed meanwhile.
    for (int round = 0; round < 2 && !placed; ++round) {
      const auto got = server.Get(name);
      if (const auto* error = std::get_if<Error>(&got)) return *error;
      const Got& there = std::get<Got>(got);
      if (!there.found) break;
      const QStringList holds = StoredNumbersOf(there.card.data);
      // The person's card keeps the UID it was made with, whatever the
      // phone changed in it; any other card there is another's.
      const bool persons =
          named && there.card.data.toLower().contains("urn:uuid:" + uid.toLatin1().toLower());
      std::vector<phonebook::TPhoneRecord> lacking;
      for (const phonebook::TPhoneRecord& one : person) {
        if (!holds.contains(KeptNumber(one.Phone.Value()))) lacking.push_back(one);
      }
      if ((persons && lacking.empty()) || (!persons && holds.contains(number))) {
        known_.cards.Set(there.card.href, {there.card.etag, holds, /*after_token=*/true});
        placed = true;
        break;
      }
      if (!persons) break;  // another card at that name
      const auto over =
          server.PutOver(there.card.href, WithTels(there.card.data, exchange::WriteTels(lacking)),
                         there.card.etag);
      if (const auto* error = std::get_if<Error>(&over)) return *error;
      const Put& merged = std::get<Put>(over);
      if (!merged.made) continue;
      QStringList now = holds;
      for (const phonebook::TPhoneRecord& one : lacking)
        now.push_back(KeptNumber(one.Phone.Value()));
      known_.cards.Set(merged.href, {merged.etag, now, /*after_token=*/true});
      sent += lacking.size();
      placed = true;
    }
    if (placed) continue;
    if (attempt + 1 == kNamesTried) {
      return Error{Failure::kWriteRefused,
                   Text("%1: сервер снова не принял новую карточку (HTTP 412)")
                       .arg(target_.url.resolved(QUrl(name)).toString(QUrl::RemoveUserInfo))};
    }
    problems_.push_back(
        Text("%1: там уже другая карточка; %2 отправляется по другому адресу.")
            .arg(target_.url.resolved(QUrl(name)).toString(QUrl::RemoveUserInfo),
                 QString::fromLatin1(entry.Phone.Value().data(),
                                     static_cast<qsizetype>(entry.Phone.Value().size()))));
  }
  return std::nullopt;
}

void SyncSteps::PlanMerges(const phonebook::TPhoneBook& book) {
  std::map<QString, Merge> by_person;
  known_.cards.ForEach([&](const QString& href, const KnownCard& card) {
    if (card.numbers.size() != 1) return;
    const std::optional<std::size_t> at = book.FindPhone(StoredNumberOf(card.numbers.front()));
    if (!at) return;
    const phonebook::TPhoneRecord& entry = book.At(*at);
    // Only a card an older version made: named by its one number.
    if (!exchange::SamePerson(entry, entry) ||
        !href.endsWith(u'/' + exchange::CardUid(entry) + QStringLiteral(".vcf"))) {
      return;
    }
    Merge& merge = by_person[exchange::PersonUid(entry)];
    merge.entries.push_back(entry);
    merge.cards.emplace_back(href, card.etag);
  });
  for (auto& [uid, merge] : by_person) {
    // One such card alone is a person's one card, unless the person has a
    // card of its own as well.
    const QString own = target_.url.resolved(QUrl(uid + QStringLiteral(".vcf"))).path();
    if (merge.cards.size() > 1 || known_.cards.Find(own)) merges_.push_back(std::move(merge));
  }
}

bool SyncSteps::Send() {
  AddressBook server(target_.url, *credentials_, target_.trusted, stop_);
  std::size_t sent = 0;
  const auto failed = [&](const Error& error) {
    outcome_ = {
        StatusOf(error.failure),
        {},
        QStringList{error.text + Text("; получено записей: %1, отправлено: %2, остальное — при "
                                      "следующей синхронизации.")
                                     .arg(QString::number(received_), QString::number(sent))} +
            problems_ + exchange::SkipLines(skipped_)};
    return false;
  };
  for (const std::vector<phonebook::TPhoneRecord>& person : People(to_send_)) {
    if (const std::optional<Error> error = PlacePerson(server, person, sent)) return failed(*error);
  }
  // Asked for: the cards of one person put one a number become the
  // person's card, and go; one the phone changed since stays as it is.
  std::size_t merged = 0;
  for (const Merge& merge : merges_) {
    std::size_t already_there = 0;
    if (const std::optional<Error> error = PlacePerson(server, merge.entries, already_there)) {
      return failed(*error);
    }
    for (const auto& [href, etag] : merge.cards) {
      const auto gone = server.Delete(href, etag);
      if (const auto* error = std::get_if<Error>(&gone)) return failed(*error);
      if (std::get<bool>(gone)) {
        known_.cards.Erase(href);
      } else {
        problems_.push_back(
            Text("%1: карточку изменили на другом устройстве; она оставлена как есть.")
                .arg(target_.url.resolved(QUrl(href)).toString(QUrl::RemoveUserInfo)));
      }
    }
    ++merged;
  }
  if (merged > 0) {
    problems_.push_back(Text("Карточки одного человека объединены: людей %1.").arg(merged));
  }
  // What this sync accounts for, now on both sides: the next one starts
  // from here.
  known_.token = listing_.token;
  // A sync that changed nothing leaves the state file as it is.
  if (const std::optional<phonebook::IoError> error =
          AsRead() ? std::nullopt : SaveSyncState(known_)) {
    // The last state is kept: the next sync knows what it knew, and only
    // this one's cards come again as cards already stored.
    problems_.push_back(
        Text("Состояние синхронизации не записано (%1): следующая синхронизация начнёт с "
             "прежнего.")
            .arg(reports::ErrorText(*error)));
  }
  accounted_ = picked_up_to_;
  outcome_.status = 0;
  outcome_.problems = problems_ + exchange::SkipLines(skipped_) + exchange::CutLines(cut_);
  const QString dropped =
      dropped_ == 0 ? QString()
                    : Text(" Удалено на сервере: %1, в справочнике остаются.").arg(dropped_);
  outcome_.summary = Text("Получено записей: %1. Отправлено записей: %2.%3 %4.%5")
                         .arg(QString::number(received_), QString::number(sent), dropped,
                              exchange::SkipCounts(skipped_), exchange::CutCount(cut_));
  return true;
}

CheckingSync::CheckingSync(std::unique_ptr<SyncSteps> steps) : steps_(std::move(steps)) {}
CheckingSync::CheckingSync(CheckingSync&&) noexcept = default;
CheckingSync& CheckingSync::operator=(CheckingSync&&) noexcept = default;
CheckingSync::~CheckingSync() = default;

CheckingSync CheckingSync::Start(SyncTarget target, std::optional<Credentials> credentials,
                                 const std::atomic<bool>* stop) {
  auto steps = std::make_unique<SyncSteps>(std::move(target), std::move(credentials), stop);
  steps->Load();
  return CheckingSync(std::move(steps));
}

void CheckingSync::Check(const phonebook::TPhoneBook& book, std::size_t from, std::size_t to) {
  steps_->Check(book, from, to);
}

std::variant<AdmittingSync, Outcome> CheckingSync::Receive() && {
  if (!steps_->Receive()) return steps_->Result();
  return AdmittingSync(std::move(steps_));
}

AdmittingSync::AdmittingSync(std::unique_ptr<SyncSteps> steps) : steps_(std::move(steps)) {}
AdmittingSync::AdmittingSync(AdmittingSync&&) noexcept = default;
AdmittingSync& AdmittingSync::operator=(AdmittingSync&&) noexcept = default;
AdmittingSync::~AdmittingSync() = default;

const SyncTarget& AdmittingSync::Target() const { return steps_->Target(); }
const Credentials& AdmittingSync::TakenCredentials() const { return steps_->TakenCredentials(); }

std::variant<PickingSync, Outcome> AdmittingSync::Admit(phonebook::DataFile& file,
                                                        const phonebook::TPhoneBook& book) && {
  if (!steps_->Admit(file, book)) return steps_->Result();
  return PickingSync(std::move(steps_));
}

PickingSync::PickingSync(std::unique_ptr<SyncSteps> steps) : steps_(std::move(steps)) {}
PickingSync::PickingSync(PickingSync&&) noexcept = default;
PickingSync& PickingSync::operator=(PickingSync&&) noexcept = default;
PickingSync::~PickingSync() = default;

std::size_t PickingSync::Received() const { return steps_->Received(); }
std::size_t PickingSync::PickFrom(std::size_t accounted) const {
  return steps_->PickFrom(accounted);
}
std::size_t PickingSync::Pick(const phonebook::TPhoneBook& book, std::size_t from, std::size_t to,
                              std::size_t most) {
  return steps_->Pick(book, from, to, most);
}
std::size_t PickingSync::Picked() const { return steps_->Picked(); }
void PickingSync::PlanMerges(const phonebook::TPhoneBook& book) { steps_->PlanMerges(book); }

SyncEnd PickingSync::Send() && {
  const bool sent = steps_->Send();
  return {steps_->Result(), sent ? steps_->Accounted() : 0};
}

Outcome Sync(const SyncTarget& asked, bool merge_people) {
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
  // Sorted only to merge people, which looks up every known card's number:
  // else the few numbers received are looked for in one pass.
  if (merge_people) {
    book.SortInBackground();
    book.WaitUntilSorted();
  }
  CheckingSync checking = CheckingSync::Start(std::get<SyncTarget>(std::move(target)),
                                              std::get<Credentials>(std::move(credentials)));
  checking.Check(book, 0, book.Count());
  auto received = std::move(checking).Receive();
  if (auto* ended = std::get_if<Outcome>(&received)) return std::move(*ended);
  AdmittingSync& admitting = std::get<AdmittingSync>(received);
  const auto not_kept = OfferToKeep(admitting.Target(), admitting.TakenCredentials());
  auto admitted = std::move(admitting).Admit(file, book);
  Outcome outcome;
  if (auto* picking = std::get_if<PickingSync>(&admitted)) {
    picking->Pick(book, 0, book.Count());
    if (merge_people) picking->PlanMerges(book);
    outcome = std::move(*picking).Send().outcome;
  } else {
    outcome = std::get<Outcome>(std::move(admitted));
  }
  if (not_kept) outcome.problems.push_back(*not_kept);
  return outcome;
}

}  // namespace carddav
