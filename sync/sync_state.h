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
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "phonebook/io_error.h"

namespace carddav {

struct KnownCard {
  QString etag;
  QStringList numbers;       // the stored numbers its TELs read as, Latin-1
  bool after_token = false;  // put by this program after the state's token
  bool operator==(const KnownCard&) const = default;
};

// The cards of a state by href. The cards read from the state file stay
// there: a synced book of a million entries knows a million cards, and
// only a line in every few kilobytes is kept in memory, with its href, to
// find a card by (the file is in order of the hrefs' encoded bytes, as
// this program writes it; one that is not is put in order in memory). The
// cards a sync changes are kept beside them, and the file is written back
// from both.
class KnownCards {
 public:
  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }

  std::optional<KnownCard> Find(const QString& href) const;
  void Set(const QString& href, KnownCard card);
  void Erase(const QString& href);

  // Every card, in order.
  void ForEach(const std::function<void(const QString& href, const KnownCard& card)>& each) const;
  // Every number a card holds, as its stored bytes, without making the
  // cards' strings.
  void ForEachNumber(const std::function<void(std::string_view stored)>& each) const;
  // The hrefs of the cards put after the token (of every card, with
  // `every`), then no card is marked so any more.
  void TakeAfterToken(bool every, const std::function<void(const QString& href)>& each);

  // Whether Write would write the card lines as they were read, in the
  // same order: no card set or erased, no mark taken from a read line.
  bool AsRead() const;

  // Appends every card's line, each ended by a line end, handing `out` to
  // `spill` (which empties it) whenever it holds a megabyte, if given.
  // False when the state file could not be read for it, or at some time
  // before (see Readable): the cards written would not be all there are.
  bool Write(QByteArray& out, const std::function<void(QByteArray&)>& spill = {}) const;

  bool operator==(const KnownCards& other) const;

  // The state file, kept open, or a state's text: bytes read at a place.
  class Source;
  // Takes the card lines of `source` from `from` on, as ReadSyncState
  // finds them; false (and none taken) when the source could not be read.
  bool Read(std::shared_ptr<const Source> source, qint64 from);
  // False once the state file could not be read again: it was cut short,
  // say, by another program. What was found in it since is not all.
  bool Readable() const { return !unreadable_; }

 private:
  struct CardLine;
  static std::optional<CardLine> CardLineOf(QByteArrayView text);
  // A read line in every few kilobytes: where it begins, and its href.
  struct Block {
    qint64 at;
    qsizetype href_at;  // in block_hrefs_
    qsizetype href_size;
  };
  // Calls `each` with every read line in order; false when the source
  // could not be read.
  bool ForEachRead(const std::function<void(const CardLine& line)>& each) const;
  // The read card at `href` (encoded), if there is one.
  std::optional<KnownCard> FindRead(QByteArrayView href) const;
  QByteArrayView BlockHref(const Block& block) const {
    return QByteArrayView(block_hrefs_).sliced(block.href_at, block.href_size);
  }
  // Whether a card is known at `href` (encoded), read or changed.
  bool Holds(const QByteArray& href) const;
  KnownCard CardOf(const CardLine& line) const;
  // Calls `each` in order with the encoded href and either a read line or
  // a changed card; false when the source could not be read.
  bool Merge(const std::function<void(QByteArrayView href, const CardLine* line,
                                      const KnownCard* changed)>& each) const;

  std::shared_ptr<const Source> source_;
  qint64 from_ = 0;  // the card lines in source_: [from_, to_)
  qint64 to_ = 0;
  std::vector<Block> blocks_;
  QByteArray block_hrefs_;
  bool marks_taken_ = false;  // the read lines' marks of after the token
  std::size_t marked_ = 0;    // read lines marked as put after the token
  bool reordered_ = false;    // the source's lines were put in order in memory
  std::map<QByteArray, std::optional<KnownCard>> changed_;  // by href; none: erased
  std::size_t size_ = 0;
  // The bytes of the block last looked in, by Find.
  mutable qsizetype cached_block_ = -1;
  mutable QByteArray cached_bytes_;
  mutable bool unreadable_ = false;  // a read of source_ failed
};

struct SyncState {
  QString url;
  QString token;
  KnownCards cards;
  // Numbers a card on the server held once and holds no more (the card
  // deleted, or changed to another number, by another client): the book
  // keeps their entries but never sends them again.
  std::set<QString> dropped;
  bool operator==(const SyncState&) const = default;
};

QByteArray WriteSyncState(const SyncState& state);

// The state `text` holds for the address book at `url`; nothing known
// (only `url`) when it holds none for it.
SyncState ReadSyncState(QByteArray text, const QString& url);

// The state file of the data file in the working directory, in the
// user's state folder ($XDG_STATE_HOME/phonebook): what it holds for the
// address book at `url`, and its writing, whole or not at all: nothing
// when it was written, else why not, with the last state kept as it was.
// It is written only once the entries it accounts for are on the disk.
SyncState LoadSyncState(const QString& url);
std::optional<phonebook::IoError> SaveSyncState(const SyncState& state);

}  // namespace carddav
