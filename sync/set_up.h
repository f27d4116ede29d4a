// Setting the sync up without a terminal: the server checked and its
// address book found before it is used, the password kept in the
// desktop's password store, and the sync turned off again.
#pragma once

#include <QString>
#include <QUrl>
#include <atomic>
#include <optional>
#include <vector>

#include "exchange/transfer.h"
#include "phonebook/io_error.h"
#include "sync/credentials.h"
#include "sync/remembered.h"

namespace carddav {

// What a check of a server found.
struct CheckedServer {
  // Status 0 where one address book was found; else why not, as the
  // command line tells it (several found: the user picks one of `books`).
  exchange::Outcome outcome;
  std::vector<QUrl> books;
  SyncTarget target;  // the address book found, where one was
  Credentials credentials;
};

// Checks `asked` (its address, user and certificate file) as the user
// `asked.user`, with `password`, or, where it is empty, the password
// ~/.netrc or the desktop's password store has: refused where a sync
// would refuse it, else the address books the server shows that user.
// Any thread; `stop` ends the requests under way.
CheckedServer CheckServer(SyncTarget asked, const QString& password,
                          const std::atomic<bool>* stop = nullptr);

// Keeps a password given in the window in the desktop's password store,
// for the window's later syncs: nothing where it did, else where to put
// it instead (~/.netrc), in the user's words.
std::optional<QString> KeepPassword(const SyncTarget& target, const Credentials& credentials);

// The address book remembered for the data file in the working directory,
// where one is: address, user and certificate file.
std::optional<SyncTarget> RememberedTarget();

// Forgets the address book remembered for the data file in the working
// directory: the window syncs no more. The book and the server keep all
// they hold; nothing, or why it could not.
std::optional<phonebook::IoError> ForgetTarget();

}  // namespace carddav
