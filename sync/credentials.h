// Where the password for an address-book server comes from: never the
// command line and never a file this program writes.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <variant>

#include "exchange/transfer.h"
#include "sync/remembered.h"

namespace carddav {

struct Credentials {
  QString user;
  QString password;
  // Typed on the terminal where a password store runs: offered to be kept
  // there once the server has taken it.
  bool may_keep = false;
  // Typed on the terminal, wherever: the window, with no terminal, has it
  // only if it is kept somewhere.
  bool typed = false;
};

// What ~/.netrc says for a server, as curl reads it.
struct NetrcAnswer {
  std::optional<Credentials> found;  // the login and password for it
  std::optional<QString> refused;    // why the file is not read (others may read it)
};

// The entry of `netrc` (a path) for `host`: the first "machine host" entry
// whose login is `user` (any login when `user` is empty), else a "default"
// entry. A file that anyone but its owner may read or write is refused, as
// is one another user owns; none at all finds nothing.
NetrcAnswer FromNetrc(const QString& netrc, const QString& host, const QString& user);

// That entry of a .netrc file's `text`, as FromNetrc reads it.
std::optional<Credentials> NetrcEntryFor(const QByteArray& text, const QString& host,
                                         const QString& user);

// From now on the process leaves no core dump (and no other process of
// the user may read its memory): it holds a password. Every way a password
// comes in calls it.
void KeepOutOfCoreDumps();

// Asks for a password on the controlling terminal, without echo, which a
// signal that ends the program puts back first; nothing when there is no
// terminal.
std::optional<QString> AskOnTerminal(const QString& prompt);

// Asks a question on the controlling terminal: whether the answer is yes
// ("д", "да", "y", "yes", in any case). No terminal is no.
bool AskYesOnTerminal(const QString& question);

// The desktop's password store: the Secret Service (GNOME Keyring,
// KeePassXC) or KWallet, through QtKeychain, where one runs. A password
// is kept there by `server` (the address book's host and port) and user.
struct SecretServiceAnswer {
  std::optional<QString> password;
  bool available = false;  // a store answered, with the password or without
};
SecretServiceAnswer FromSecretService(const QString& server, const QString& user);
// The password store's name for the server at `url`: its host and port.
QString StoreServer(const QUrl& url);
// Keeps `password` there; false when no store took it.
bool KeepInSecretService(const QString& server, const QString& user, const QString& password);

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

}  // namespace carddav
