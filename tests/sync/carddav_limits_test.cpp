// A server that sends too much, too slowly or for too long is given up on
// within the limits the request was given; a batch of cards too large for
// one answer is fetched in smaller ones, and a card too large alone is
// left out by itself. The server is the test's own, on a loopback port,
// answering on a thread beside the request's.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "sync/carddav.h"

namespace carddav {
namespace {

using namespace std::chrono_literals;

// Serves each connection with `serve`, given the socket and the request's
// head and body, until it goes away.
class TestServer {
 public:
  using Serve = std::function<void(int fd, const std::string& request)>;

  explicit TestServer(Serve serve) : serve_(std::move(serve)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    listen(listener_, 8);
    thread_ = std::thread([this] { Run(); });
  }
  ~TestServer() {
    done_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }

  QUrl Book() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/book/").arg(port_)); }
  const std::atomic<bool>& Done() const { return done_; }

 private:
  void Run() {
    while (!done_) {
      pollfd wait = {listener_, POLLIN, 0};
      if (poll(&wait, 1, 50) <= 0) continue;
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::string request;
      char chunk[4096];
      // The head, then as much body as it says.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        request.append(chunk, static_cast<std::size_t>(n));
      }
      const auto length_at = request.find("Content-Length: ");
      const std::size_t length =
          length_at == std::string::npos ? 0 : std::stoul(request.substr(length_at + 16));
      while (request.size() < request.find("\r\n\r\n") + 4 + length) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        request.append(chunk, static_cast<std::size_t>(n));
      }
      serve_(fd, request);
      close(fd);
    }
  }

  Serve serve_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

bool SendAll(int fd, const std::string& text) {
  return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

const Credentials kAlice{QStringLiteral("alice"), QStringLiteral("secret")};
const char kHead[] =
    "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\nContent-Length: ";

struct SlowCase {
  const char* name;
  std::chrono::milliseconds pause;  // between bytes; none: no byte at all
  Limits limits;
  const char* said;
  bool head_trickles = false;  // the bytes come in the head's lines, not the body
};

void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }

class SlowServerTest : public ::testing::TestWithParam<SlowCase> {};

// A server that takes the request and says nothing, and one that sends a
// byte now and then: never silent for long, but no answer either.
TEST_P(SlowServerTest, IsGivenUpOnWithinItsLimits) {
  const SlowCase& c = GetParam();
  TestServer server([&](int fd, const std::string&) {
    if (c.pause == 0ms) {
      while (!server.Done()) std::this_thread::sleep_for(10ms);
      return;
    }
    if (c.head_trickles) {
      if (!SendAll(fd, "HTTP/1.1 207 Multi-Status\r\n")) return;
      while (!server.Done() && SendAll(fd, "X: y\r\n")) std::this_thread::sleep_for(c.pause);
      return;
    }
    if (!SendAll(fd, std::string(kHead) + "100000000\r\n\r\n")) return;
    while (!server.Done() && SendAll(fd, "<")) std::this_thread::sleep_for(c.pause);
  });
  AddressBook book(server.Book(), kAlice, {}, nullptr, c.limits);
  const auto listed = book.List({});
  ASSERT_TRUE(std::holds_alternative<Error>(listed));
  EXPECT_EQ(std::get<Error>(listed).failure, Failure::kUnreachable);
  EXPECT_NE(std::get<Error>(listed).text.indexOf(QString::fromUtf8(c.said)), -1)
      << std::get<Error>(listed).text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SlowServerTest,
    ::testing::Values(SlowCase{"SilentFromTheStart", 0ms, Limits{.silence = 1s}, "не отвечает"},
                      SlowCase{"ByteEveryFewTenthsOfASecond", 200ms,
                               Limits{.silence = 1s, .deadline = 60s, .least_bytes_a_second = 100},
                               "слишком медленно"},
                      SlowCase{"HeadLineEveryFewTenthsOfASecond", 200ms,
                               Limits{.silence = 1s, .deadline = 60s, .least_bytes_a_second = 100},
                               "слишком медленно", true},
                      SlowCase{"SteadyButEndless", 1ms,
                               Limits{.silence = 1s, .deadline = 2s, .least_bytes_a_second = 10},
                               "дольше 2 с"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string CardResponse(const std::string& href, std::size_t size) {
  std::string data = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Big;Card;;;\r\nTEL:+7 912 345-67-89\r\nNOTE:";
  data += std::string(size, 'x') + "\r\nEND:VCARD\r\n";
  return "<D:response><D:href>" + href +
         "</D:href><D:propstat><D:prop><D:getetag>\"1\"</D:getetag><C:address-data>" + data +
         "</C:address-data></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
         "</D:response>";
}

// Four cards of 300 KB each, asked in one batch whose answer may be 1 MB:
// the batch is halved until each answer fits; a card of 2 MB is left out
// alone.
TEST(LargeAnswerTest, BatchesAreHalvedAndACardTooLargeAloneIsLeftOut) {
  std::atomic<int> requests = 0;
  TestServer server([&](int fd, const std::string& request) {
    ++requests;
    std::string body =
        "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\" "
        "xmlns:C=\"urn:ietf:params:xml:ns:carddav\">";
    for (const char* name : {"a", "b", "c", "d", "huge"}) {
      const std::string href = std::string("/book/") + name + ".vcf";
      if (request.find(href) == std::string::npos) continue;
      body += CardResponse(href, std::string(name) == "huge" ? (2u << 20) : 300000u);
    }
    body += "</D:multistatus>";
    SendAll(fd, std::string(kHead) + std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  AddressBook book(server.Book(), kAlice, {}, nullptr, Limits{.largest_answer = 1 << 20});
  std::vector<QString> too_large;
  const auto fetched = book.Fetch({QStringLiteral("/book/a.vcf"), QStringLiteral("/book/b.vcf"),
                                   QStringLiteral("/book/huge.vcf"), QStringLiteral("/book/c.vcf"),
                                   QStringLiteral("/book/d.vcf")},
                                  too_large);
  ASSERT_TRUE(std::holds_alternative<std::vector<Card>>(fetched))
      << std::get<Error>(fetched).text.toStdString();
  std::vector<std::string> hrefs;
  for (const Card& card : std::get<std::vector<Card>>(fetched)) {
    hrefs.push_back(card.href.toStdString());
  }
  EXPECT_EQ(hrefs,
            (std::vector<std::string>{"/book/a.vcf", "/book/b.vcf", "/book/c.vcf", "/book/d.vcf"}));
  ASSERT_EQ(too_large.size(), 1u);
  EXPECT_EQ(too_large[0], QStringLiteral("/book/huge.vcf"));
  EXPECT_GT(requests, 1);
}

}  // namespace
}  // namespace carddav
