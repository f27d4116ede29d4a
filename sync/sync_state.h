// What the last sync with an address book left known, and the text of the
// state file that keeps it between syncs (one per data file, in the user's
// state folder):
//
//   phonebook sync state 2
//   URL
//   TOKEN
//   NUMBER<TAB>NUMBER...                     the numbers the server dropped
//   HREF<TAB>ETAG<TAB>NUMBER<TAB>NUMBER...   one line per card
//
// A card line that begins with "+<TAB>" is a card this program put after
// the token was given: a listing of the changes since the token names it
// unless it was deleted again.
// (A state of version 1, written before, has no line of dropped numbers.)
// Every field is percent-encoded UTF-8, so that no tab or line end is left
// inside one; a stored number is its bytes as Latin-1 characters. The file
// is the user's own but is read as outside input: a damaged one, or one
// for another address, is read as nothing known, which only makes the
// next sync a whole one.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <set>

namespace carddav {

struct KnownCard {
  QString etag;
  QStringList numbers;       // the stored numbers its TELs read as, Latin-1
  bool after_token = false;  // put by this program after the state's token
  bool operator==(const KnownCard&) const = default;
};

struct SyncState {
  QString url;
  QString token;
  std::map<QString, KnownCard> cards;  // by href
  // Numbers a card on the server held once and holds no more (the card
  // deleted, or changed to another number, by another client): the book
  // keeps their entries but never sends them again.
  std::set<QString> dropped;
  bool operator==(const SyncState&) const = default;
};

QByteArray WriteSyncState(const SyncState& state);

// The state `text` holds for the address book at `url`; nothing known
// (only `url`) when it holds none for it.
SyncState ReadSyncState(const QByteArray& text, const QString& url);

// The state file of the data file in the working directory, in the
// user's state folder ($XDG_STATE_HOME/phonebook): what it holds for the
// address book at `url`, and its writing, whole or not at all (false when
// it was not written). It is written only once the entries it accounts
// for are on the disk.
SyncState LoadSyncState(const QString& url);
bool SaveSyncState(const SyncState& state);

}  // namespace carddav
