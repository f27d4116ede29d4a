// The multistatus answers of a WebDAV server (RFC 4918), read as far as
// this program uses them. The bytes are the server's: anything may come.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace carddav {

inline constexpr char kDav[] = "DAV:";
inline constexpr char kCardDav[] = "urn:ietf:params:xml:ns:carddav";

// One <response> of a multistatus answer, as far as it is used here.
struct Response {
  QString href;
  bool collection = false;
  bool address_book = false;
  QByteArray address_data;
  QString principal;  // current-user-principal's href
  QString home;       // addressbook-home-set's href
  QString etag;
  bool gone = false;  // a status of 404 for the response itself: removed
};

struct MultiStatus {
  std::vector<Response> responses;
  QString sync_token;
};

// The responses of a multistatus body, with its sync token; nothing when
// it is not one.
std::optional<MultiStatus> ReadMultiStatusWithToken(const QByteArray& body);

// The responses alone.
std::optional<std::vector<Response>> ReadMultiStatus(const QByteArray& body);

}  // namespace carddav
