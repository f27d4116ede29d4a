// The window's sync with the address book remembered for its data file:
// the network's steps on a thread of their own, the book's on the
// window's, so that no keystroke waits for the server.
#pragma once

#include <QObject>
#include <QThread>
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "exchange/transfer.h"
#include "phonebook/data_file.h"
#include "phonebook/phone_book.h"
#include "sync/credentials.h"
#include "sync/sync.h"

namespace carddav {

class BackgroundSync : public QObject {
  Q_OBJECT

 public:
  // Whether the book may take entries now: not while something reads it
  // on another thread (an import, say). Asked again a moment later.
  using MayGrow = std::function<bool()>;
  // Takes the outcome of a sync that was asked for.
  using Done = std::function<void(const exchange::Outcome&)>;

  // Syncs `book` through `file` (bound to it), both used on this thread
  // only; both must outlive this object. The book's look-ups by number are
  // sorted in the background from now on (TPhoneBook::SortInBackground): a
  // sync's steps on the book wait until they are ready, so that each
  // look-up is a few binary searches and not a pass over the book.
  // How the entries to send are picked: `slice` of them looked at between
  // two turns of this thread's event loop (a few milliseconds' work), and
  // at most `most` sent by one sync, so that their copies stay small; a
  // sync that stopped there is followed by another at once.
  struct Pacing {
    std::size_t slice = std::size_t{1} << 15;
    std::size_t most = 4096;
  };

  BackgroundSync(phonebook::DataFile& file, phonebook::TPhoneBook& book, MayGrow may_grow,
                 QObject* parent = nullptr)
      : BackgroundSync(file, book, std::move(may_grow), Pacing{}, parent) {}
  BackgroundSync(phonebook::DataFile& file, phonebook::TPhoneBook& book, MayGrow may_grow,
                 Pacing pacing, QObject* parent = nullptr);
  // Stops the sync under way: its requests end within a moment, and what
  // it had not done is done by the next sync.
  ~BackgroundSync() override;

  // Syncs with the server remembered for the data file, if there is one
  // and a password for it (never asked for: there may be nobody to ask).
  // One under way already is followed by one more.
  void SyncRemembered();

  // Syncs with `target`, as `credentials`' user where given, after the
  // sync under way; `done` takes the outcome. A password given here is
  // kept in memory for the syncs that follow once the server has taken
  // it, never written.
  void SyncAsked(SyncTarget target, std::optional<Credentials> credentials, Done done);

  // Whether a sync is under way or waiting.
  bool Busy() const { return running_ != nullptr || !waiting_.empty(); }

 signals:
  // Entries from the server are now in the book.
  void EntriesReceived();
  // A sync ended, with `outcome`; `asked` whether SyncAsked asked for it.
  void Finished(const exchange::Outcome& outcome, bool asked);
  // A sync of the window's own failed in a way the user is to hear of
  // (FailureToTell), said in `text`; once for each such failure.
  void FailureToTell(const QString& text);

 private:
  struct Request {
    std::optional<SyncTarget> target;  // none: the remembered one
    std::optional<Credentials> credentials;
    Done done;  // none: a sync of the window's own
  };
  struct Running;

  bool LookUpsReady() const;
  // The book's sorting has done all it was given: the steps that wait for
  // its look-ups go on, if they are ready.
  void Sorted();
  bool start_when_sorted_ = false;
  bool admit_when_sorted_ = false;
  std::uint64_t telling_ = 0;
  void StartNext();
  void Check();
  void Admit();
  void Pick();
  void Sent();
  void End(const exchange::Outcome& outcome);
  void Told();
  // Runs `step` on a thread of its own, then `then` on this one.
  void OffThread(std::function<void()> step, void (BackgroundSync::*then)());

  phonebook::DataFile& file_;
  const phonebook::TPhoneBook& book_;
  MayGrow may_grow_;
  Pacing pacing_;
  std::atomic<bool> stop_{false};
  std::deque<Request> waiting_;
  std::unique_ptr<Running> running_;
  QThread* thread_ = nullptr;
  // A password given for a target, kept for this run.
  std::optional<std::pair<SyncTarget, Credentials>> given_;
  // The book's first entries that the last sync with that address found
  // on the server.
  std::size_t accounted_ = 0;
  QUrl accounted_url_;
};

}  // namespace carddav
