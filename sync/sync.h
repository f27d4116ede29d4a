// Two-way sync of the data file with a CardDAV address book: a union of
// two sets that only grow, keyed by the stored number. Nothing is changed
// or deleted on either side.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <atomic>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "exchange/contacts.h"
#include "exchange/transfer.h"
#include "phonebook/data_file.h"
#include "phonebook/phone_book.h"
#include "phonebook/phone_set.h"
#include "sync/carddav.h"
#include "sync/credentials.h"
#include "sync/sync_state.h"

namespace carddav {

// What to sync with: the address book's address and the user, and a file
// of certificates to trust for it beside the system's.
struct SyncTarget {
  QUrl url;
  QString user;
  QString ca_file;
  QList<QSslCertificate> trusted;  // ca_file's, once TargetFor read it
};

// The target for the data file in the working directory: `asked`, or,
// where it names no address, the address and user remembered for the
// file; the certificate file remembered for the same server, where none
// is asked. The refusal where there is none, where the address is none,
// where a password would go to it in the clear (plain http to another
// machine), and where the certificate file holds none.
std::variant<SyncTarget, exchange::Outcome> TargetFor(SyncTarget asked);

// Whether a server is remembered for the data file in the working
// directory.
bool HasRememberedTarget();

// Keeps, with the address book remembered for the data file, when a sync
// with it last ended and how (`phonebook --sync --status` tells it), and
// what the user has heard of its failures. Returns what to tell the user
// of this one, where anything (FailureToTell): a caller with no terminal
// tells it, the command line has written it already.
std::optional<QString> RememberOutcome(const exchange::Outcome& outcome);

// The address book remembered for the data file, and the last sync's time
// and outcome, in the user's words; nothing when none is remembered.
std::optional<QString> SyncStatusText();

// The user and password for `target`, never from the command line and
// never from a file of ours: from ~/.netrc where it has them (refused
// where others may read it), else from the desktop's password store,
// else, where `may_ask`, asked on the terminal; the refusal otherwise.
std::variant<Credentials, exchange::Outcome> CredentialsFor(const SyncTarget& target, bool may_ask);

// Once the server has taken a password typed on the terminal: asks there
// whether to keep it in the desktop's password store, and keeps it. The
// line to tell where it is not kept (no store, the user said no, the store
// refused it), and that the window then has no password of its own.
std::optional<QString> OfferToKeep(const SyncTarget& target, const Credentials& credentials);

// One sync, in steps: those that go to the network and those that touch
// the book, so that a window can take the network's off its thread.
// Check, Admit and Pick run on the book's thread; Load, Receive and Send
// on any other one, while the book's thread goes on. The steps are taken
// in order, each once but Check and Pick, which may take the book a slice
// at a time; a step that returns false ended the sync, and Result() says
// how.
class SyncRun {
 public:
  // `stop`, where given, ends the requests under way once it is set.
  // Without `credentials`, Receive looks them up where nobody need be
  // asked (CredentialsFor, not asking).
  SyncRun(SyncTarget target, std::optional<Credentials> credentials,
          const std::atomic<bool>* stop = nullptr);

  // Any thread, first: reads what the last sync with the address book
  // left known.
  void Load();
  // The book's thread, after Load: checks the book's entries [from, to)
  // against the numbers known to be on the server, in slices if need be.
  // A book in which a known number was not found (a data file restored
  // from a backup, say) takes every card again.
  void Check(const phonebook::TPhoneBook& book, std::size_t from, std::size_t to);

  // Network: finds the address book where needed, lists what changed and
  // fetches the cards that are new, read as contacts.
  bool Receive();

  // The book's thread: adds what the cards hold that the book lacks, as
  // the import takes it, through `file` (bound to `book`) in one locked
  // and flushed write.
  bool Admit(phonebook::DataFile& file, const phonebook::TPhoneBook& book);

  // The book's thread, after Admit: where picking the entries to send is
  // to start, given that a sync before found the numbers of the book's
  // first `accounted` entries on the server: there, unless the server's
  // cards were all listed or some have gone since.
  std::size_t PickFrom(std::size_t accounted) const;
  // Picks, among the book's entries [from, to), those whose stored numbers
  // no card holds, each number once, until `most` are picked in all.
  // Returns where it stopped: `to`, or the entry after the last picked.
  // Taken in slices, with the book growing in between, if need be.
  std::size_t Pick(const phonebook::TPhoneBook& book, std::size_t from, std::size_t to,
                   std::size_t most = static_cast<std::size_t>(-1));
  std::size_t Picked() const { return to_send_.size(); }

  // Network: puts the picked entries as new cards, each at a name made of
  // its stored number and only where no card is, and keeps what is now
  // known for the next sync.
  bool Send();

  const exchange::Outcome& Result() const { return outcome_; }
  const SyncTarget& Target() const { return target_; }
  // The user and password the server took, once Receive returned true.
  const Credentials& TakenCredentials() const { return *credentials_; }
  // The entries Admit added to the book.
  std::size_t Received() const { return received_; }
  // After a Send that returned true: the count of the book's first entries
  // whose numbers the server now holds (where the last Pick stopped).
  std::size_t Accounted() const { return accounted_; }

 private:
  // What the last sync with this address book left known, from the state
  // file, and written back there.
  static SyncState LoadKnown(const QString& url);
  static bool SaveKnown(const SyncState& known);
  // Ends the sync with `error`, before anything was received or sent.
  bool NothingMoved(const Error& error);

  SyncTarget target_;
  std::optional<Credentials> credentials_;
  const std::atomic<bool>* stop_;
  SyncState known_;
  // The numbers the known cards hold, those of them Check found in the
  // book, and whether one is no stored number at all.
  phonebook::PhoneSet known_numbers_;
  phonebook::PhoneSet found_;
  bool known_unstorable_ = false;
  bool book_has_all_ = true;
  Listing listing_;
  struct ReadCard {
    QString href;
    std::vector<exchange::Contact> contacts;
  };
  std::vector<ReadCard> read_;
  // The numbers not to send: those the server's cards hold, and those it
  // dropped.
  phonebook::PhoneSet on_server_;
  std::set<QString> held_before_;  // by the cards known before this sync
  std::size_t dropped_ = 0;        // numbers the server dropped since the last sync
  phonebook::PhoneSet picked_;
  std::vector<phonebook::TPhoneRecord> to_send_;
  std::vector<exchange::Skipped> skipped_;
  std::vector<exchange::CutText> cut_;
  QStringList problems_;
  std::size_t received_ = 0;
  std::size_t accounted_ = 0;
  std::size_t picked_up_to_ = 0;
  exchange::Outcome outcome_;
};

// Syncs the data file in the working directory with the address book, all
// on this thread: the steps above, in order. The caller makes sure that no
// window has the data file open.
exchange::Outcome Sync(const SyncTarget& asked);

}  // namespace carddav
