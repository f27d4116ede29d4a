/*
 * Talks to one CardDAV address book over HTTP: finds it, lists its cards, and fetches, writes and
 * deletes them. The methods build a request and pass it to Send, which adds the password, follows
 * redirects and hands back an Answer; a status the method has no use for goes to ErrorOf, which
 * makes it a Failure with a text. A caller lists first, whole or from a sync token, then fetches
 * the hrefs it lacks. Writes and deletions carry a condition on the card's etag or absence, so a
 * card changed on the server meanwhile is not overwritten. The collection's address is shared
 * state: a permanent redirect changes it for the requests that follow.
 */
#include "sync/carddav.h"

#include <algorithm>
#include <utility>

#include "exchange/texts.h"
#include "sync/multistatus.h"

namespace carddav {
namespace {

using exchange::Text;

constexpr int kMultiStatus = 207;
// Hrefs asked for in one request; Fetch halves a batch whose answer comes out too large.
constexpr std::size_t kCardsABatch = 100;
// Bounds the card data summed over all batches of one Fetch, which a limit on a single answer does
// not.
constexpr qint64 kLargestAddressBook = qint64{1} << 30;

// Hrefs and sync tokens come from the server and go back inside XML: an unescaped "&" in one would
// make the request malformed.
QByteArray Escaped(const QString& text) { return text.toHtmlEscaped().toUtf8(); }

// A 207 answer that is no multistatus body.
Error NotAList(const QUrl& url) {
  // The user part of the address is cut off, since it may hold a password and this text is shown.
  return {Failure::kUnusableAnswer,
          url.toString(QUrl::RemoveUserInfo) + Text(": ответ сервера не список WebDAV")};
}

// Whether the password for `origin` may go to `url`: the same scheme, host
// and port, as curl's rule for credentials.
bool SameOrigin(const QUrl& url, const QUrl& origin) {
  const auto port = [](const QUrl& u) {
    return u.port(u.scheme() == QLatin1String("https") ? 443 : 80);
  };
  return url.scheme() == origin.scheme() &&
         url.host().compare(origin.host(), Qt::CaseInsensitive) == 0 && port(url) == port(origin);
}

// The path of `url` with one slash at its end, for telling the collection's
// own response from its cards'.
QString FolderPath(const QUrl& url) {
  // "/book" and "/book/" both give "/book/", so a server that leaves the slash out of its own href
  // is still recognised.
  QString path = url.path();
  if (!path.endsWith(u'/')) path += u'/';
  return path;
}

}  // namespace

// http_ is built from the members, the parameter `trusted` having been moved from, so trusted_,
// stop_ and limits_ must be declared before it.
AddressBook::AddressBook(QUrl collection, Credentials credentials, QList<QSslCertificate> trusted,
                         const std::atomic<bool>* stop, Limits limits)
    : collection_(std::move(collection)),
      trusted_(std::move(trusted)),
      stop_(stop),
      limits_(limits),
      http_(trusted_, stop_, limits_) {
  // Card names are resolved against this address: "a.vcf" against "/book/" gives "/book/a.vcf",
  // but against "/book" it would give "/a.vcf", outside the collection.
  if (!collection_.path().endsWith(u'/')) collection_.setPath(collection_.path() + u'/');
  // Base64 only encodes: this value is as secret as the password and belongs in no message.
  authorization_ = "Basic " + (credentials.user + u':' + credentials.password).toUtf8().toBase64();
}

// Sends one request and gives back the last answer on its way, with `from` set to the address the
// redirects led to. Failures are not thrown but left in the answer's fields, so a caller checks
// the status before it reads the body, and passes what it can't use to ErrorOf.
AddressBook::Answer AddressBook::Send(
    const QByteArray& verb, const QUrl& url, const QByteArray& body,
    const std::vector<std::pair<QByteArray, QByteArray>>& headers) {
  QUrl at = url;
  Answer answer;
  // The password goes only where the user sent it.
  if (!SameOrigin(at, collection_)) {
    // Nothing has been sent at this point; ErrorOf looks at this field before the status.
    answer.refused_origin = at;
    return answer;
  }
  // Redirects are followed here, with the same request, and only on the
  // same server and never from https to http: the password goes along.
  constexpr int kMostRedirects = 5;
  bool for_good = true;  // every redirect on the way a permanent one
  // At most six requests: the first and five redirected ones. If the sixth is redirected too, the
  // loop ends with that 3xx status, which callers report as an unexpected answer.
  for (int redirect = 0; redirect <= kMostRedirects; ++redirect) {
    // Verb, body and headers are the same on each round, so a PUT answered with 302 is repeated as
    // a PUT, with its condition, and does not turn into a GET.
    std::vector<std::pair<QByteArray, QByteArray>> sent = headers;
    sent.emplace_back("Authorization", authorization_);
    HttpAnswer got = http_.Send(verb, at, body, sent);
    // Clears what the previous round left, so that the result describes one answer.
    answer = {};
    answer.status = got.status;
    answer.body = std::move(got.body);
    answer.error = got.error;
    answer.untrusted = got.untrusted;
    answer.etag = QString::fromUtf8(got.etag);
    answer.too_large = got.too_large;
    answer.too_slow = got.too_slow;
    if (answer.too_large || answer.too_slow) break;
    // Location may be relative, so it is read against the address just asked, not the first one.
    const QUrl next = at.resolved(QUrl(QString::fromUtf8(got.location)));
    const bool redirected = answer.status == 301 || answer.status == 302 || answer.status == 307 ||
                            answer.status == 308;
    if (!redirected) break;
    if (!SameOrigin(next, collection_)) {
      answer.refused_redirect = next;
      break;
    }
    // One temporary redirect spoils the whole way: 301 then 302 leaves this false, and the
    // collection keeps its old address.
    for_good = for_good && (answer.status == 301 || answer.status == 308);
    at = next;
  }
  answer.from = at;
  // The address book moved: its new address is the one from now on.
  if (url == collection_ && at != url && for_good && answer.status != 0 &&
      answer.status / 100 != 3 && answer.refused_redirect.isEmpty()) {
    // Callers pass collection_ itself as `url`, a reference, so from this assignment on `url`
    // names the new address too. Any comparison with the old one has to come before it.
    collection_ = at;
    if (!collection_.path().endsWith(u'/')) collection_.setPath(collection_.path() + u'/');
    moved_ = collection_;
  }
  return answer;
}

// Words the failure in `answer`, with `url` as the address to name. The order of the checks
// matters: a refused origin, a cut-off answer and a refused redirect each have a more exact cause
// than their status tells, so they are tested before the status codes they would otherwise fall
// under.
Error AddressBook::ErrorOf(const Answer& answer, const QUrl& url) const {
  const QString where = url.toString(QUrl::RemoveUserInfo);
  if (!answer.refused_origin.isEmpty()) {
    const QString named = answer.refused_origin.toString(QUrl::RemoveUserInfo);
    if (collection_.scheme() == QLatin1String("https") &&
        answer.refused_origin.scheme() != QLatin1String("https")) {
      return {Failure::kUnusableAnswer,
              Text("%1: сервер назвал адрес без https (%2) — пароль не отправлен; "
                   "проверьте настройку прокси сервера")
                  .arg(where, named)};
    }
    return {Failure::kUnusableAnswer,
            Text("%1: сервер назвал адрес на другом сервере (%2) — пароль туда не "
                 "отправлен")
                .arg(where, named)};
  }
  if (answer.too_large) {
    // Shifting by 20 turns bytes into megabytes: 67108864 is shown as 64.
    return {Failure::kUnusableAnswer,
            Text("%1: ответ сервера больше %2 МБ — оборван")
                .arg(where, QString::number(limits_.largest_answer >> 20))};
  }
  if (answer.too_slow) {
    return {
        Failure::kUnreachable,
        Text("%1: сервер отвечает слишком медленно (меньше %2 байт в секунду "
             "или дольше %3 с) — запрос оборван")
            .arg(where, QString::number(limits_.least_bytes_a_second),
                 QString::number(
                     std::chrono::duration_cast<std::chrono::seconds>(limits_.deadline).count()))};
  }
  // Has to precede the plain test for status 0, which would report a rejected certificate as a
  // server that does not answer.
  if (answer.status == 0 && !answer.untrusted.isEmpty()) {
    return {Failure::kUntrusted,
            Text("%1: сертификат сервера не заверен тем, кому доверяет система (%2); "
                 "если он верен, укажите его или его издателя: --ca-file ФАЙЛ")
                .arg(where, answer.untrusted)};
  }
  if (answer.status == 0) {
    return {Failure::kUnreachable, Text("%1: сервер не отвечает (%2)").arg(where, answer.error)};
  }
  if (!answer.refused_redirect.isEmpty()) {
    return {Failure::kUnusableAnswer,
            Text("%1: сервер отсылает к %2 — на другой сервер или без https пароль "
                 "не отправлен; укажите адрес, куда отсылают, если ему можно доверять")
                .arg(where, answer.refused_redirect.toString(QUrl::RemoveUserInfo))};
  }
  if (answer.status == 401) {
    return {Failure::kLoginRefused, Text("%1: сервер не принял имя пользователя и пароль (HTTP %2)")
                                        .arg(where, QString::number(answer.status))};
  }
  if (answer.status == 403) {
    return {Failure::kWriteRefused,
            Text("%1: сервер не разрешает этому пользователю это действие (HTTP 403)").arg(where)};
  }
  if (answer.status == 507) {
    return {Failure::kNoSpace, Text("%1: на сервере нет места (HTTP 507)").arg(where)};
  }
  return {
      Failure::kUnusableAnswer,
      Text("%1: неожиданный ответ сервера (HTTP %2)").arg(where, QString::number(answer.status))};
}

// Asks for the collection with Depth 1, which brings a response for the collection itself and one
// for each thing directly in it. The first tells whether this is an address book at all; the
// others, less any subfolders, are the cards.
std::variant<Listing, Error> AddressBook::ListAll() {
  const QByteArray listing =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/><D:getetag/></D:prop></D:propfind>";
  const Answer listed = Send("PROPFIND", collection_, listing,
                             {{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}});
  if (listed.status != kMultiStatus) return ErrorOf(listed, collection_);
  const auto responses = ReadMultiStatus(listed.body);
  if (!responses) {
    return NotAList(collection_);
  }
  bool is_address_book = false;
  Listing all;
  // The hrefs are read against the address the answer came from: a
  // redirect may have led elsewhere.
  const QString folder = FolderPath(listed.from);
  for (const Response& response : *responses) {
    const QUrl url = listed.from.resolved(QUrl(response.href));
    if (FolderPath(url) == folder || response.collection) {
      // Only the collection's own response counts: an address book nested in a plain folder does
      // not make that folder one. If the answer lacks that response, the listing is refused below.
      if (FolderPath(url) == folder) is_address_book = response.address_book;
      continue;
    }
    // The href is kept as the server wrote it; the resolved address serves just for the comparison
    // above.
    all.members.push_back({response.href, response.etag});
  }
  if (!is_address_book) {
    return Error{Failure::kUnusableAnswer, collection_.toString(QUrl::RemoveUserInfo) +
                                               Text(": это не адресная книга CardDAV")};
  }
  return all;
}

// Lists the changes since `token`, or every card where it is empty. A server that rejects the
// token is asked again without one, and one that gives no usable sync answer is listed whole by
// ListAll. `complete` tells the caller which it got: in a listing of changes, a card not named is
// unchanged, not gone.
std::variant<Listing, Error> AddressBook::List(const QString& token) {
  const auto ask = [this](const QString& since) {
    const QByteArray asked =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<D:sync-collection xmlns:D=\"DAV:\"><D:sync-token>" +
        Escaped(since) +
        "</D:sync-token><D:sync-level>1</D:sync-level><D:prop><D:getetag/></D:prop>"
        "</D:sync-collection>";
    return Send("REPORT", collection_, asked, {{"Content-Type", "application/xml; charset=utf-8"}});
  };
  Answer answer = ask(token);
  bool complete = token.isEmpty();
  // With no answer or a refused login, neither a second request nor ListAll would fare better, so
  // the error is returned at once. Other statuses may just mean that this report or token is not
  // accepted.
  if (answer.status == 0 || answer.status == 401) return ErrorOf(answer, collection_);
  if (answer.status != kMultiStatus && !token.isEmpty()) {
    // A token the server no longer knows: every card, with a new one.
    answer = ask(QString());
    complete = true;
    if (answer.status == 0 || answer.status == 401) return ErrorOf(answer, collection_);
  }
  const auto status = answer.status == kMultiStatus ? ReadMultiStatusWithToken(answer.body)
                                                    : std::optional<MultiStatus>();
  // No sync-collection here: the whole listing, each time.
  if (!status || status->sync_token.isEmpty()) return ListAll();
  Listing listing;
  listing.token = status->sync_token;
  listing.complete = complete;
  const QString folder = FolderPath(answer.from);
  for (const Response& response : status->responses) {
    const QUrl url = answer.from.resolved(QUrl(response.href));
    // The collection may be named among its own changes; it is no card.
    if (FolderPath(url) == folder || response.collection) continue;
    if (response.gone) {
      listing.removed.push_back(response.href);
    } else {
      listing.members.push_back({response.href, response.etag});
    }
  }
  return listing;
}

// Fetches the cards at `hrefs` in batches. The result may be shorter than `hrefs`: cards too large
// for an answer by themselves are named in `too_large`, and those sent without data are left out.
// An empty `hrefs` sends no request; an error drops the cards already fetched.
std::variant<std::vector<Card>, Error> AddressBook::Fetch(const std::vector<QString>& hrefs,
                                                          std::vector<QString>& too_large) {
  std::vector<Card> cards;
  qint64 fetched_bytes = 0;
  // Batches still to fetch, as [from, to) of `hrefs`, the next one last.
  std::vector<std::pair<std::size_t, std::size_t>> batches;
  // Cut from the end, so that taking the last batch first goes through `hrefs` in order: 250 of
  // them give [150, 250), [50, 150) and [0, 50), and [0, 50) is fetched first.
  for (std::size_t from = hrefs.size(); from > 0;) {
    const std::size_t to = from;
    from = from > kCardsABatch ? from - kCardsABatch : 0;
    batches.emplace_back(from, to);
  }
  while (!batches.empty()) {
    const auto [from, to] = batches.back();
    batches.pop_back();
    QByteArray asked =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<C:addressbook-multiget xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
        "<D:prop><D:getetag/><C:address-data/></D:prop>";
    for (std::size_t i = from; i < to; ++i) asked += "<D:href>" + Escaped(hrefs[i]) + "</D:href>";
    asked += "</C:addressbook-multiget>";
    const Answer fetched =
        Send("REPORT", collection_, asked,
             {{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}});
    if (fetched.too_large && to - from > 1) {
      // Large cards (photos, say): in halves, down to one card a request.
      const std::size_t half = from + (to - from) / 2;
      // The first half is pushed last and so is fetched next: [0, 100) becomes [50, 100) under [0,
      // 50). With at least two hrefs neither half is empty, so the splitting ends.
      batches.emplace_back(half, to);
      batches.emplace_back(from, half);
      continue;
    }
    if (fetched.too_large) {
      // One card larger than any card is: it alone is left out.
      too_large.push_back(hrefs[from]);
      continue;
    }
    if (fetched.status != kMultiStatus) return ErrorOf(fetched, collection_);
    const auto got = ReadMultiStatus(fetched.body);
    if (!got) {
      return NotAList(collection_);
    }
    for (const Response& response : *got) {
      // A card deleted since the listing, for one, is answered with a status and no data.
      if (response.address_data.isEmpty()) continue;
      fetched_bytes += response.address_data.size();
      // As much as an import takes from a file: more is no address book.
      if (fetched_bytes > kLargestAddressBook) {
        return Error{Failure::kUnusableAnswer, collection_.toString(QUrl::RemoveUserInfo) +
                                                   Text(": карточки адресной книги больше 1 ГБ")};
      }
      cards.push_back({response.href, response.etag, response.address_data});
    }
  }
  return cards;
}

// Finds the address books reachable from `url`, which may be a book, a user's principal or just a
// server. A typical way from a bare server: the well-known address names the principal, the
// principal names the home, and the home's listing gives the books.
std::variant<std::vector<QUrl>, Error> AddressBook::Find(const QUrl& url,
                                                         const Credentials& credentials,
                                                         const QList<QSslCertificate>& trusted,
                                                         const std::atomic<bool>* stop,
                                                         Limits limits) {
  // Made for the search alone: it lends Send with its limits and its origin check, so a principal
  // or home on another server is refused before the password goes there.
  AddressBook dav(url, credentials, trusted, stop, limits);
  const QByteArray asked =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<D:propfind xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:prop>"
      "<D:resourcetype/><D:current-user-principal/><C:addressbook-home-set/>"
      "</D:prop></D:propfind>";
  const auto look = [&dav, &asked](
                        const QUrl& at,
                        const QByteArray& depth) -> std::variant<std::vector<Response>, Error> {
    const Answer answer =
        dav.Send("PROPFIND", at, asked,
                 {{"Depth", depth}, {"Content-Type", "application/xml; charset=utf-8"}});
    if (answer.status != kMultiStatus) return dav.ErrorOf(answer, at);
    auto responses = ReadMultiStatus(answer.body);
    if (!responses) {
      return NotAList(at);
    }
    return *responses;
  };
  QUrl at = dav.collection_;
  // A server's own address: where its CardDAV service is (RFC 6764).
  if (at.path() == QLatin1String("/")) at.setPath(QStringLiteral("/.well-known/carddav"));
  // At most three steps: the address, its principal, the principal's home.
  for (int step = 0; step < 3; ++step) {
    // Depth 0 asks about the address itself, so the first response is taken as its own.
    auto looked = look(at, "0");
    if (const auto* error = std::get_if<Error>(&looked)) return *error;
    const std::vector<Response>& here = std::get<std::vector<Response>>(looked);
    if (here.empty()) break;
    const Response& self = here.front();
    // Tested before the home: an address that is itself a book is what the user chose, even if the
    // server names a home with others.
    if (self.address_book) return std::vector<QUrl>{at};
    if (!self.home.isEmpty()) {
      // The home's address books, one level down.
      const QUrl home = at.resolved(QUrl(self.home));
      auto listed = look(home, "1");
      if (const auto* error = std::get_if<Error>(&listed)) return *error;
      std::vector<QUrl> books;
      for (const Response& response : std::get<std::vector<Response>>(listed)) {
        if (!response.address_book) continue;
        const QUrl book = home.resolved(QUrl(response.href));
        // Has to be checked here: an AddressBook later made for this address would take its server
        // as its own origin and send it the password. One such book fails the whole search.
        if (!SameOrigin(book, dav.collection_)) {
          Answer refused;
          refused.refused_origin = book;
          return dav.ErrorOf(refused, home);
        }
        books.push_back(book);
      }
      if (books.empty()) break;
      return books;
    }
    if (self.principal.isEmpty()) break;
    const QUrl principal = at.resolved(QUrl(self.principal));
    // A principal that names itself has nothing further to tell; asking again would bring the same
    // answer.
    if (principal == at) break;
    at = principal;
  }
  return Error{Failure::kUnusableAnswer,
               url.toString(QUrl::RemoveUserInfo) + Text(": адресная книга CardDAV не найдена")};
}

// "If-None-Match: *" lets the server store the card only where nothing has that name yet, so a
// name already taken is not overwritten.
std::variant<Put, Error> AddressBook::PutNew(const QString& name, const QByteArray& vcard) {
  return PutIf(name, vcard, {"If-None-Match", "*"});
}

// "If-Match" lets the write through only while the card still has the etag the caller last saw.
std::variant<Put, Error> AddressBook::PutOver(const QString& href, const QByteArray& vcard,
                                              const QString& etag) {
  return PutIf(href, vcard, {"If-Match", etag.toUtf8()});
}

// Both kinds of write end here. A failed condition is not an Error but a Put with false, so that
// the caller can settle the conflict; the etag of a successful one is empty where the server sent
// none.
std::variant<Put, Error> AddressBook::PutIf(const QString& name, const QByteArray& vcard,
                                            std::pair<QByteArray, QByteArray> condition) {
  const QUrl url = collection_.resolved(QUrl(name));
  const Answer put = Send("PUT", url, vcard,
                          {std::move(condition), {"Content-Type", "text/vcard; charset=utf-8"}});
  if (put.status == 200 || put.status == 201 || put.status == 204) {
    return Put{true, url.path(), put.etag};
  }
  if (put.status == 412) return Put{false, url.path(), {}};
  // Taken before ErrorOf to say that writing to this book is what is refused, which its general
  // text for 403 does not.
  if (put.status == 403) {
    return Error{Failure::kWriteRefused,
                 url.toString(QUrl::RemoveUserInfo) +
                     Text(": сервер не разрешает записывать в эту адресную книгу "
                          "(HTTP 403)")};
  }
  return ErrorOf(put, url);
}

// True means that the card is no longer there, so a 404 counts as done and a repeated deletion
// does no harm. False means that it has changed since `etag` and was kept.
std::variant<bool, Error> AddressBook::Delete(const QString& href, const QString& etag) {
  const QUrl url = collection_.resolved(QUrl(href));
  const Answer deleted = Send("DELETE", url, {}, {{"If-Match", etag.toUtf8()}});
  if (deleted.status == 200 || deleted.status == 204 || deleted.status == 404) return true;
  if (deleted.status == 412) return false;
  return ErrorOf(deleted, url);
}

std::variant<Got, Error> AddressBook::Get(const QString& name) {
  const QUrl url = collection_.resolved(QUrl(name));
  const Answer got = Send("GET", url, {}, {});
  // A missing card is an answer, not a failure: the caller gets an empty Got and no Error.
  if (got.status == 404 || got.status == 410) return Got{};
  if (got.status != 200) return ErrorOf(got, url);
  return Got{true, {url.path(), got.etag, got.body}};
}

}  // namespace carddav
