// Two-way sync of the data file with a CardDAV address book: a union of
// two sets that only grow, keyed by the stored number. Nothing is changed
// or deleted on either side.
#pragma once

#include <QString>
#include <QUrl>

#include "exchange/transfer.h"

namespace carddav {

// Exit statuses beside exchange's.
inline constexpr int kServerUnreachable = 69;     // EX_UNAVAILABLE
inline constexpr int kServerAnswerUnusable = 76;  // EX_PROTOCOL
inline constexpr int kLoginRefused = 77;          // EX_NOPERM

// What to sync with: the address book's address and the user. `url` empty
// means the ones remembered for the data file in the working directory.
struct SyncTarget {
  QUrl url;
  QString user;
};

// Syncs the data file in the working directory with the address book:
// - received: every card with a number the book lacks becomes an entry, as
//   the import makes it, in one locked and flushed write;
// - sent: every entry whose stored number no card holds becomes a new card,
//   at a name made of its stored number, put only where no card is.
// The password comes from ~/.netrc (refused where others may read it),
// else from the terminal. The address and the user, never the password,
// are remembered for this data file once the server answered. The caller
// makes sure that no window has the data file open.
exchange::Outcome Sync(SyncTarget target);

}  // namespace carddav
