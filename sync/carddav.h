// The address book on a CardDAV server (RFC 6352), as far as this program
// uses it: the cards it holds, and a new card put where none is.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <optional>
#include <variant>
#include <vector>

#include "sync/credentials.h"
#include "sync/http_request.h"

namespace carddav {

// Why a request got no usable answer.
enum class Failure {
  kUnreachable,     // no connection, or no answer in time
  kLoginRefused,    // the server refused the user and password
  kUnusableAnswer,  // an answer this program cannot use: not an address book, say
  kUntrusted,       // a certificate neither the system nor the user trusts
  kWriteRefused,    // the server lets the user read the address book but not write it
  kNoSpace,         // the server has no room for another card
};

struct Error {
  Failure failure;
  QString text;  // in Russian, naming the address
};

struct Card {
  QString href;     // its name on the server, as the server writes it
  QString etag;     // its version
  QByteArray data;  // the vCard as the server holds it
};

// A card as a listing names it.
struct Member {
  QString href;
  QString etag;
};

// The cards of the address book, or what changed since a sync token.
struct Listing {
  QString token;                 // the address book's sync token now; empty where it keeps none
  bool complete = true;          // every card, not only the changes since the token
  std::vector<Member> members;   // the cards (the changed ones, where not complete)
  std::vector<QString> removed;  // cards gone since the token
};

// What putting a new card did.
struct Put {
  bool made = false;  // false: a card was there already
  QString href;
  QString etag;  // its version, where the server tells it
};

// A card read back by its name; none where there is no card.
struct Got {
  bool found = false;
  Card card;
};

class AddressBook {
 public:
  // The address book at `collection`, reached as `credentials`' user.
  // Over https the server's certificate must be one the system trusts, or
  // be issued by one of `trusted`. `stop`, where given, ends a request
  // under way once it is set: it then fails as unreachable.
  AddressBook(QUrl collection, Credentials credentials, QList<QSslCertificate> trusted = {},
              const std::atomic<bool>* stop = nullptr, Limits limits = {});

  // The address books to be found from `url`: the address book itself, or
  // those of the user whose server or principal `url` names (RFC 6764's
  // /.well-known/carddav, current-user-principal, addressbook-home-set).
  // None is an unusable answer.
  static std::variant<std::vector<QUrl>, Error> Find(const QUrl& url,
                                                     const Credentials& credentials,
                                                     const QList<QSslCertificate>& trusted = {},
                                                     const std::atomic<bool>* stop = nullptr,
                                                     Limits limits = {});

  // What changed since `token` (RFC 6578's sync-collection), or, with no
  // token, one the server refuses, or a server that keeps none, every card
  // (PROPFIND where it has no sync-collection).
  std::variant<Listing, Error> List(const QString& token);

  // The cards named, fetched a batch at a time (addressbook-multiget); a
  // card whose answer alone is over the largest answer goes to `too_large`.
  std::variant<std::vector<Card>, Error> Fetch(const std::vector<QString>& hrefs,
                                               std::vector<QString>& too_large);
  const Limits& LimitsTaken() const { return limits_; }

  // The address book's new address, where a request to it was redirected
  // for good (301, 308): the requests after it go there.
  const std::optional<QUrl>& MovedTo() const { return moved_; }

  // Puts `vcard` as `name` (a file name in the collection) unless a card
  // is there already (If-None-Match: *).
  std::variant<Put, Error> PutNew(const QString& name, const QByteArray& vcard);

  // Puts `vcard` over the card at `href` as long as it is still at version
  // `etag` (If-Match); `made` is false where it changed meanwhile.
  std::variant<Put, Error> PutOver(const QString& href, const QByteArray& vcard,
                                   const QString& etag);

  // Deletes the card at `href` as long as it is still at version `etag`;
  // false where it changed meanwhile (it then stays).
  std::variant<bool, Error> Delete(const QString& href, const QString& etag);

  // The card at `name` (a file name in the collection, or its href).
  std::variant<Got, Error> Get(const QString& name);

 private:
  struct Answer {
    int status = 0;  // the HTTP status; 0 when there was none
    QByteArray body;
    QString error;           // the network's, when there was no status
    QString untrusted;       // why the server's certificate was refused
    QUrl refused_redirect;   // where a redirect not followed led
    QUrl refused_origin;     // an address the server named, not asked: another origin
    QString etag;            // the ETag header's
    QUrl from;               // where the answer came from, past redirects
    bool too_large = false;  // cut off past the largest answer taken
    bool too_slow = false;   // cut off for its rate or its deadline
  };
  // Every card, by PROPFIND.
  std::variant<Listing, Error> ListAll();
  Answer Send(const QByteArray& verb, const QUrl& url, const QByteArray& body,
              const std::vector<std::pair<QByteArray, QByteArray>>& headers);
  // Puts `vcard` at `name` under `condition` (an If-None-Match or If-Match
  // header); `made` is false where the condition did not hold.
  std::variant<Put, Error> PutIf(const QString& name, const QByteArray& vcard,
                                 std::pair<QByteArray, QByteArray> condition);
  // The error for an answer with another status than `wanted`.
  Error ErrorOf(const Answer& answer, const QUrl& url) const;

  QUrl collection_;
  QByteArray authorization_;
  QList<QSslCertificate> trusted_;
  const std::atomic<bool>* stop_;
  Limits limits_;
  std::optional<QUrl> moved_;
  HttpSession http_;
};

}  // namespace carddav
