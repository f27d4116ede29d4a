// One HTTP request and its answer, for the CardDAV client: on libcurl, run
// on the caller's thread, so that every byte of an answer passes through
// here as it comes off the connection and the memory an answer takes is
// the answer's alone, however the server frames it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace carddav {

// How long and how much one request may take; a server past any of them is
// given up on. The defaults are the program's; tests shorten them.
struct Limits {
  // Without a byte.
  std::chrono::milliseconds silence{30000};
  // In all, however steadily the server sends.
  std::chrono::milliseconds deadline{std::chrono::minutes(10)};
  // Once `silence` has passed: the least the answer must have averaged.
  qint64 least_bytes_a_second = 1024;
  // An answer's size: a batch of cards whose answer is larger is fetched
  // in smaller batches, down to one card, whose own limit is 16 MB.
  qint64 largest_answer = qint64{32} << 20;
};

struct HttpAnswer {
  int status = 0;  // the HTTP status; 0 when there was none
  QByteArray body;
  QByteArray etag;         // the ETag header's
  QByteArray location;     // the Location header's
  QString error;           // why there was no status
  QString untrusted;       // why the server's certificate was refused
  bool too_large = false;  // cut off past the largest answer taken
  bool too_slow = false;   // cut off for its rate or its deadline
};

// Requests to one server, one at a time, over a connection kept between
// them. No redirect is followed, no proxy or .netrc of libcurl's is used,
// and only http and https are spoken.
class HttpSession {
 public:
  // Over https the server's certificate must be one the system trusts, or
  // be issued by one of `trusted`. `stop`, where given, ends a request
  // under way once it is set.
  HttpSession(QList<QSslCertificate> trusted, const std::atomic<bool>* stop, Limits limits);
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  HttpAnswer Send(const QByteArray& verb, const QUrl& url, const QByteArray& body,
                  const std::vector<std::pair<QByteArray, QByteArray>>& headers);

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
  QByteArray trusted_pem_;
  const std::atomic<bool>* stop_;
  Limits limits_;
};

}  // namespace carddav
