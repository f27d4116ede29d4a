#include "sync/carddav.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>
#include <algorithm>
#include <utility>

namespace carddav {
namespace {

constexpr char kDav[] = "DAV:";
constexpr char kCardDav[] = "urn:ietf:params:xml:ns:carddav";
constexpr int kMultiStatus = 207;
constexpr std::size_t kCardsABatch = 100;

// One <response> of a multistatus answer, as far as it is used here.
struct Response {
  QString href;
  bool collection = false;
  bool address_book = false;
  QByteArray address_data;
};

// The responses of a multistatus body; nothing when it is not one.
std::optional<std::vector<Response>> ReadMultiStatus(const QByteArray& body) {
  QXmlStreamReader xml(body);
  std::vector<Response> responses;
  bool in_multistatus = false;
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    const auto name = xml.name();
    const auto space = xml.namespaceUri();
    if (space == QLatin1String(kDav) && name == QLatin1String("multistatus")) {
      in_multistatus = true;
    } else if (space == QLatin1String(kDav) && name == QLatin1String("response")) {
      responses.emplace_back();
    } else if (responses.empty()) {
      continue;
    } else if (space == QLatin1String(kDav) && name == QLatin1String("href") &&
               responses.back().href.isEmpty()) {
      responses.back().href = xml.readElementText().trimmed();
    } else if (space == QLatin1String(kDav) && name == QLatin1String("collection")) {
      responses.back().collection = true;
    } else if (space == QLatin1String(kCardDav) && name == QLatin1String("addressbook")) {
      responses.back().address_book = true;
    } else if (space == QLatin1String(kCardDav) && name == QLatin1String("address-data")) {
      responses.back().address_data = xml.readElementText().toUtf8();
    }
  }
  if (xml.hasError() || !in_multistatus) return std::nullopt;
  return responses;
}

QByteArray Escaped(const QString& text) { return text.toHtmlEscaped().toUtf8(); }

// The path of `url` with one slash at its end, for telling the collection's
// own response from its cards'.
QString FolderPath(const QUrl& url) {
  QString path = url.path();
  if (!path.endsWith(u'/')) path += u'/';
  return path;
}

}  // namespace

AddressBook::AddressBook(QUrl collection, Credentials credentials)
    : collection_(std::move(collection)) {
  if (!collection_.path().endsWith(u'/')) collection_.setPath(collection_.path() + u'/');
  authorization_ = "Basic " + (credentials.user + u':' + credentials.password).toUtf8().toBase64();
}

AddressBook::Answer AddressBook::Send(
    const QByteArray& verb, const QUrl& url, const QByteArray& body,
    const std::vector<std::pair<QByteArray, QByteArray>>& headers) {
  QNetworkRequest request(url);
  request.setTransferTimeout(
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kTimeout).count()));
  request.setRawHeader("Authorization", authorization_);
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  QNetworkReply* reply = network_.sendCustomRequest(request, verb, body);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec();
  Answer answer;
  answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  answer.body = reply->readAll();
  if (answer.status == 0) answer.error = reply->errorString();
  reply->deleteLater();
  return answer;
}

Error AddressBook::ErrorOf(const Answer& answer, const QUrl& url) const {
  const QString where = url.toString(QUrl::RemoveUserInfo);
  if (answer.status == 0) {
    return {Failure::kUnreachable,
            QStringLiteral("%1: сервер не отвечает (%2)").arg(where, answer.error)};
  }
  if (answer.status == 401 || answer.status == 403) {
    return {Failure::kLoginRefused,
            QStringLiteral("%1: сервер не принял имя пользователя и пароль (HTTP %2)")
                .arg(where)
                .arg(answer.status)};
  }
  return {Failure::kUnusableAnswer,
          QStringLiteral("%1: неожиданный ответ сервера (HTTP %2)").arg(where).arg(answer.status)};
}

std::variant<std::vector<Card>, Error> AddressBook::Cards() {
  const QByteArray listing =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/><D:getetag/></D:prop></D:propfind>";
  const Answer listed = Send("PROPFIND", collection_, listing,
                             {{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}});
  if (listed.status != kMultiStatus) return ErrorOf(listed, collection_);
  const auto responses = ReadMultiStatus(listed.body);
  if (!responses) {
    return Error{Failure::kUnusableAnswer, collection_.toString(QUrl::RemoveUserInfo) +
                                               QStringLiteral(": ответ сервера не список WebDAV")};
  }
  bool is_address_book = false;
  std::vector<QString> hrefs;
  for (const Response& response : *responses) {
    const QUrl url = collection_.resolved(QUrl(response.href));
    if (FolderPath(url) == collection_.path() || response.collection) {
      if (FolderPath(url) == collection_.path()) is_address_book = response.address_book;
      continue;
    }
    hrefs.push_back(response.href);
  }
  if (!is_address_book) {
    return Error{Failure::kUnusableAnswer, collection_.toString(QUrl::RemoveUserInfo) +
                                               QStringLiteral(": это не адресная книга CardDAV")};
  }
  std::vector<Card> cards;
  for (std::size_t from = 0; from < hrefs.size(); from += kCardsABatch) {
    QByteArray asked =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<C:addressbook-multiget xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
        "<D:prop><D:getetag/><C:address-data/></D:prop>";
    for (std::size_t i = from; i < std::min(hrefs.size(), from + kCardsABatch); ++i) {
      asked += "<D:href>" + Escaped(hrefs[i]) + "</D:href>";
    }
    asked += "</C:addressbook-multiget>";
    const Answer fetched =
        Send("REPORT", collection_, asked,
             {{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}});
    if (fetched.status != kMultiStatus) return ErrorOf(fetched, collection_);
    const auto got = ReadMultiStatus(fetched.body);
    if (!got) {
      return Error{Failure::kUnusableAnswer,
                   collection_.toString(QUrl::RemoveUserInfo) +
                       QStringLiteral(": ответ сервера не список WebDAV")};
    }
    for (const Response& response : *got) {
      if (!response.address_data.isEmpty()) {
        cards.push_back({collection_.resolved(QUrl(response.href)), response.address_data});
      }
    }
  }
  return cards;
}

std::variant<bool, Error> AddressBook::PutNew(const QString& name, const QByteArray& vcard) {
  const QUrl url = collection_.resolved(QUrl(name));
  const Answer put = Send("PUT", url, vcard,
                          {{"If-None-Match", "*"}, {"Content-Type", "text/vcard; charset=utf-8"}});
  if (put.status == 201 || put.status == 204) return true;
  if (put.status == 412) return false;
  return ErrorOf(put, url);
}

}  // namespace carddav
