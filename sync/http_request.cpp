#include "sync/http_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "exchange/texts.h"

namespace carddav {
namespace {

using Clock = std::chrono::steady_clock;

// How often a request under way looks whether it is to stop, and whether
// the server keeps to the limits.
constexpr std::chrono::milliseconds kLooks{50};

// libcurl's own state, made once for the program.
struct CurlLibrary {
  CurlLibrary() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlLibrary() { curl_global_cleanup(); }
};

// What the callbacks of one request fill.
struct Transfer {
  HttpAnswer* answer;
  qint64 largest;
  qint64 received = 0;  // of the body
  qint64 arrived = 0;   // of the head and the body, for the answer's rate
  Clock::time_point last_byte;
};

std::size_t TakeBody(char* data, std::size_t size, std::size_t count, void* to) {
  auto& transfer = *static_cast<Transfer*>(to);
  const auto bytes = static_cast<qint64>(size * count);
  transfer.last_byte = Clock::now();
  transfer.arrived += bytes;
  QByteArray& body = transfer.answer->body;
  const qint64 room = transfer.largest + 1;
  const qint64 taken = std::min(bytes, room - transfer.received);
  // Grown as a string grows, but never past the limit.
  if (transfer.received + taken > body.capacity()) {
    body.reserve(std::min(room, std::max(2 * body.capacity(), transfer.received + taken)));
  }
  body.append(data, taken);
  transfer.received += taken;
  if (transfer.received > transfer.largest) {
    transfer.answer->too_large = true;
    return 0;  // ends the transfer
  }
  return size * count;
}

// The value of header `name` in the line `line`, if it is that header.
bool HeaderValue(QByteArrayView line, QByteArrayView name, QByteArray& value) {
  if (line.size() <= name.size() || line.at(name.size()) != ':' ||
      QByteArrayView(line.first(name.size())).compare(name, Qt::CaseInsensitive) != 0) {
    return false;
  }
  value = line.sliced(name.size() + 1).trimmed().toByteArray();
  return true;
}

std::size_t TakeHeader(char* data, std::size_t size, std::size_t count, void* to) {
  auto& transfer = *static_cast<Transfer*>(to);
  transfer.last_byte = Clock::now();
  transfer.arrived += static_cast<qint64>(size * count);
  const QByteArrayView line(data, static_cast<qsizetype>(size * count));
  HttpAnswer& answer = *transfer.answer;
  // A new answer's status line (after an interim one): its headers only.
  if (line.startsWith("HTTP/")) {
    answer.etag.clear();
    answer.location.clear();
  }
  HeaderValue(line, "ETag", answer.etag) || HeaderValue(line, "Location", answer.location);
  return size * count;
}

}  // namespace

struct HttpSession::Handles {
  Handles() : easy(curl_easy_init()), multi(curl_multi_init()) {}
  ~Handles() {
    curl_multi_cleanup(multi);
    curl_easy_cleanup(easy);
  }
  CURL* easy;
  CURLM* multi;
};

HttpSession::HttpSession(QList<QSslCertificate> trusted, const std::atomic<bool>* stop,
                         Limits limits)
    : stop_(stop), limits_(limits) {
  static const CurlLibrary library;
  handles_ = std::make_unique<Handles>();
  for (const QSslCertificate& certificate : trusted) trusted_pem_ += certificate.toPem();
}

HttpSession::~HttpSession() = default;

HttpAnswer HttpSession::Send(const QByteArray& verb, const QUrl& url, const QByteArray& body,
                             const std::vector<std::pair<QByteArray, QByteArray>>& headers) {
  HttpAnswer answer;
  CURL* easy = handles_->easy;
  if (easy == nullptr || handles_->multi == nullptr) {
    answer.error = QStringLiteral("libcurl could not be started");
    return answer;
  }
  Transfer transfer{&answer, limits_.largest_answer, 0, 0, Clock::now()};
  char error[CURL_ERROR_SIZE] = "";
  const QByteArray address = url.toEncoded();
  curl_easy_setopt(easy, CURLOPT_URL, address.constData());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");  // none, whatever the environment says
  curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.silence.count()));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, TakeBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, TakeHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  if (trusted_pem_.isEmpty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, nullptr);
  } else {
    // Beside the system's, which stay trusted.
    curl_blob pem{const_cast<char*>(trusted_pem_.constData()),
                  static_cast<std::size_t>(trusted_pem_.size()), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &pem);
    curl_easy_setopt(easy, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  if (verb == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
  } else {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.constData());
  }
  // The caller's headers, and none of libcurl's own that it did not ask.
  const std::unique_ptr<curl_slist, void (*)(curl_slist*)> list(
      [&headers] {
        curl_slist* all = curl_slist_append(nullptr, "Expect:");
        all = curl_slist_append(all, "Content-Type:");
        for (const auto& [name, value] : headers) {
          all = curl_slist_append(all, (name + ": " + value).constData());
        }
        return all;
      }(),
      curl_slist_free_all);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());

  CURLM* multi = handles_->multi;
  curl_multi_add_handle(multi, easy);
  const auto started = Clock::now();
  bool stopped = false;
  bool silent = false;
  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(multi, &running) != CURLM_OK || running == 0) break;
    const auto now = Clock::now();
    const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(now - started);
    // A server that sends nothing at all is silent; one that sends a byte
    // now and then, of its head or its body, too slow.
    const bool slow =
        taken > limits_.silence && transfer.arrived > 0 &&
        transfer.arrived * 1000 < limits_.least_bytes_a_second * qint64{taken.count()};
    if (stop_ != nullptr && stop_->load()) {
      stopped = true;
    } else if (now - transfer.last_byte > limits_.silence) {
      silent = true;
    } else if (taken > limits_.deadline || slow) {
      answer.too_slow = true;
    }
    if (stopped || silent || answer.too_slow) break;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(kLooks.count()), nullptr);
  }
  CURLcode result = CURLE_OK;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  }
  curl_multi_remove_handle(multi, easy);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  if (running > 0 || stopped || silent || answer.too_slow) {
    // Cut off: what came is no answer.
    answer.body.clear();
    if (stopped) answer.error = QStringLiteral("Operation canceled");
    if (silent) {
      answer.error =
          exchange::Text("ни байта за %1 с")
              .arg(std::chrono::duration_cast<std::chrono::seconds>(limits_.silence).count());
    }
    return answer;
  }
  if (answer.too_large) return answer;
  if (result != CURLE_OK) {
    const QString why = QString::fromUtf8(error[0] != '\0' ? error : curl_easy_strerror(result));
    if (result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_CACERT_BADFILE) {
      answer.untrusted = why;
    } else {
      answer.error = why;
    }
    answer.body.clear();
    return answer;
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  answer.status = static_cast<int>(status);
  return answer;
}

}  // namespace carddav
