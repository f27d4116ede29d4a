// Two-way sync of the data file with a CardDAV address book: a union of
// two sets that only grow, keyed by the stored number. Nothing is changed
// or deleted on either side.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <variant>

#include "exchange/transfer.h"
#include "phonebook/data_file.h"
#include "phonebook/phone_book.h"
#include "sync/carddav.h"
#include "sync/credentials.h"
#include "sync/remembered.h"

namespace carddav {

// One sync, in steps: those that go to the network and those that touch
// the book, so that a window can take the network's off its thread.
// Check, Admit and Pick run on the book's thread; Start, Receive and Send
// on any other one, while the book's thread goes on. Each step is taken on
// the stage the step before returned, and a step that moves on takes its
// stage along, so that no step can be taken out of order or twice. A step
// that ends the sync early returns its outcome instead of the next stage.
class SyncSteps;

// How a sync ended once it sent.
struct SyncEnd {
  exchange::Outcome outcome;
  // After a sync that succeeded: the count of the book's first entries
  // whose numbers the server now holds (where the last Pick stopped).
  std::size_t accounted = 0;
};

// The last stage: the entries to send picked.
class PickingSync {
 public:
  PickingSync(PickingSync&&) noexcept;
  PickingSync& operator=(PickingSync&&) noexcept;
  ~PickingSync();

  // The entries Admit added to the book.
  std::size_t Received() const;
  // Where picking the entries to send is to start, given that a sync
  // before found the numbers of the book's first `accounted` entries on
  // the server: there, unless the server's cards were all listed or some
  // have gone since.
  std::size_t PickFrom(std::size_t accounted) const;
  // The book's thread: picks, among the book's entries [from, to), those
  // whose stored numbers no card holds, each number once, until `most` are
  // picked in all. Returns where it stopped: `to`, or the entry after the
  // last picked. Taken in slices, with the book growing in between, if
  // need be.
  std::size_t Pick(const phonebook::TPhoneBook& book, std::size_t from, std::size_t to,
                   std::size_t most = static_cast<std::size_t>(-1));
  std::size_t Picked() const;
  // The book's thread: finds the people whose numbers an older version put
  // one card a number, for Send to put in one card each and delete those.
  void PlanMerges(const phonebook::TPhoneBook& book);

  // Network: puts the picked entries as new cards, each at a name made of
  // its stored number and only where no card is, and keeps what is now
  // known for the next sync.
  SyncEnd Send() &&;

 private:
  friend class AdmittingSync;
  explicit PickingSync(std::unique_ptr<SyncSteps> steps);
  std::unique_ptr<SyncSteps> steps_;
};

// The cards received and read.
class AdmittingSync {
 public:
  AdmittingSync(AdmittingSync&&) noexcept;
  AdmittingSync& operator=(AdmittingSync&&) noexcept;
  ~AdmittingSync();

  // The address book itself (the user's one, where the target was the
  // server), and the user and password the server took.
  const SyncTarget& Target() const;
  const Credentials& TakenCredentials() const;

  // The book's thread: adds what the cards hold that the book lacks, as
  // the import takes it, through `file` (bound to `book`) in one locked
  // and flushed write.
  std::variant<PickingSync, exchange::Outcome> Admit(phonebook::DataFile& file,
                                                     const phonebook::TPhoneBook& book) &&;

 private:
  friend class CheckingSync;
  explicit AdmittingSync(std::unique_ptr<SyncSteps> steps);
  std::unique_ptr<SyncSteps> steps_;
};

// The first stage: what the last sync left known, read.
class CheckingSync {
 public:
  // Any thread: reads what the last sync with the address book left
  // known. `stop`, where given, ends the requests under way once it is
  // set. Without `credentials`, Receive looks them up where nobody need be
  // asked (CredentialsFor, not asking).
  static CheckingSync Start(SyncTarget target, std::optional<Credentials> credentials,
                            const std::atomic<bool>* stop = nullptr);
  CheckingSync(CheckingSync&&) noexcept;
  CheckingSync& operator=(CheckingSync&&) noexcept;
  ~CheckingSync();

  // The book's thread: checks the book's entries [from, to) against the
  // numbers known to be on the server, in slices if need be. A book in
  // which a known number was not found (a data file restored from a
  // backup, say) takes every card again.
  void Check(const phonebook::TPhoneBook& book, std::size_t from, std::size_t to);

  // Network: finds the address book where needed, lists what changed and
  // fetches the cards that are new, read as contacts.
  std::variant<AdmittingSync, exchange::Outcome> Receive() &&;

 private:
  explicit CheckingSync(std::unique_ptr<SyncSteps> steps);
  std::unique_ptr<SyncSteps> steps_;
};

// The exit status of a sync that failed so.
int StatusOf(Failure failure);

// Syncs the data file in the working directory with the address book, all
// on this thread: the steps above, in order. The caller makes sure that no
// window has the data file open.
// With `merge_people`, the cards an older version put one a number are
// made one card a person first (PlanMerges).
exchange::Outcome Sync(const SyncTarget& asked, bool merge_people = false);

}  // namespace carddav
