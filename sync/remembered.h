// The address book remembered for each data file, and how its syncs
// went: kept in the user's configuration (sync.ini), a group per data file
// by its full path, with no password.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <optional>
#include <variant>

#include "exchange/transfer.h"
#include "phonebook/io_error.h"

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
// tells it, the command line has written it already. Where the settings
// cannot be written, `outcome` gains a line that says so.
std::optional<QString> RememberOutcome(exchange::Outcome& outcome);

// The address book remembered for the data file, and the last sync's time
// and outcome, in the user's words, a line each; nothing when none is
// remembered.
std::optional<QStringList> SyncStatusText();

// Remembers `target`, with `user`, for the data file in the working
// directory, once its server has taken a sync: nothing, or why it could
// not, the settings kept as they were.
std::optional<phonebook::IoError> RememberTarget(const SyncTarget& target, const QString& user);

// The data file in the working directory by its full path, as the sync's
// files of the user name it.
QString DataFileKey();

// The sync's files hold no password, but say which servers the user has:
// `file` is made the user's alone, in a folder of the user's alone.
void KeepPrivate(const QString& file);

}  // namespace carddav
