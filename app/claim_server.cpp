/*
 * Runs one thread that polls an eventfd, the claim's listening sockets and the connections
 * accepted from them. A connection gathers its request until the line ends, then is answered here
 * or moved out to `take_`. Other threads reach the loop through `sockets_`, under the mutex, or
 * `stop_`, and must write to the eventfd afterwards, because the poll may be waiting with no time
 * limit.
 */
#include "app/claim_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#include "app/claim_protocol.h"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;
using namespace claim_protocol;

// A connection being read.
struct Reading {
  phonebook::UniqueFd fd;
  std::string request;
  // Counted from the accept and not moved by later bytes, so sending slowly gains no time.
  Clock::time_point deadline;
};

enum class Step { kMore, kDone, kDrop };

// Reads what has come on `reading`; done once its request line is whole.
Step ReadMore(Reading& reading) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = recv(reading.fd.Get(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN ? Step::kMore : Step::kDrop;
    if (n == 0) return Step::kDrop;  // gone before its request was whole
    const std::size_t before = reading.request.size();
    reading.request.append(chunk, static_cast<std::size_t>(n));
    // Only the new bytes are searched. Coming before the size check, this lets a line that ends in
    // its last chunk exceed the limit by up to 4096 bytes.
    if (reading.request.find(kRequestEnd, before) != std::string::npos) return Step::kDone;
    if (reading.request.size() > ClaimServer::kLargestRequest) return Step::kDrop;
  }
}

}  // namespace

ClaimServer::ClaimServer(const std::vector<int>& sockets, uid_t user, Take take)
    : user_(user),
      take_(std::move(take)),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      sockets_(sockets) {
  thread_ = std::thread([this] { Serve(); });
}

ClaimServer::~ClaimServer() {
  // Set before the wake, so that the woken thread sees it; the join then waits out a `take_` call
  // under way.
  stop_ = true;
  Wake();
  thread_.join();
}

void ClaimServer::Watch(int socket) {
  {
    const std::lock_guard lock(mutex_);
    sockets_.push_back(socket);
  }
  Wake();
}

void ClaimServer::Wake() {
  const std::uint64_t one = 1;
  // A write fails for a full counter only when a wake is pending already, so the result can be
  // ignored.
  [[maybe_unused]] const ssize_t n = write(wake_.Get(), &one, sizeof one);
}

void ClaimServer::Serve() {
  std::vector<Reading> reading;
  while (!stop_) {
    std::vector<int> sockets;
    {
      const std::lock_guard lock(mutex_);
      sockets = sockets_;
    }
    std::vector<pollfd> watched;
    // Results are found again by position: the eventfd at 0, the sockets from 1, then the
    // connections; with two sockets the first connection is at 3.
    watched.push_back({wake_.Get(), POLLIN, 0});
    // A full table leaves new connections in the queue until one is done.
    const short listen_for = reading.size() < kMostAtOnce ? POLLIN : 0;
    for (const int socket : sockets) watched.push_back({socket, listen_for, 0});
    for (const Reading& r : reading) watched.push_back({r.fd.Get(), POLLIN, 0});
    // Woken at the latest when the first connection under way runs out of time.
    int timeout = -1;
    if (!reading.empty()) {
      auto soonest = reading.front().deadline;
      for (const Reading& r : reading) soonest = std::min(soonest, r.deadline);
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(soonest - Clock::now());
      // The cast rounds down: with 1.9 ms left it gives 1, and the added 1 keeps poll from waking
      // before the deadline.
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()) + 1);
    }
    if (poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) break;
    if ((watched[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = read(wake_.Get(), &count, sizeof count);
    }

    // What came on the connections under way.
    const std::size_t first_reading = 1 + sockets.size();
    std::vector<Reading> still;
    for (std::size_t i = 0; i < reading.size(); ++i) {
      Reading& r = reading[i];
      const short revents = watched[first_reading + i].revents;
      Step step = Step::kMore;
      if (revents != 0) step = ReadMore(r);
      // Checked after reading, so a request completed in this round counts even when late.
      if (step == Step::kMore && Clock::now() >= r.deadline) step = Step::kDrop;
      if (step == Step::kMore) {
        still.push_back(std::move(r));
        continue;
      }
      if (step == Step::kDrop) continue;
      const std::size_t end = r.request.find(kRequestEnd);
      const char what = r.request.front();
      // An empty line has no request byte, and `end - 1` below would wrap round.
      if (end == 0) continue;
      if (what == kWhetherThere) {
        const char done = kDone;
        [[maybe_unused]] const ssize_t sent = send(r.fd.Get(), &done, 1, MSG_NOSIGNAL);
        continue;
      }
      if (what != kFrontRequest && what != kSync) continue;
      // Answered by whoever takes it, as long as that takes.
      fcntl(r.fd.Get(), F_SETFL, fcntl(r.fd.Get(), F_GETFL) & ~O_NONBLOCK);
      take_(Knock{what == kFrontRequest ? Knock::Kind::kFront : Knock::Kind::kSync,
                  r.request.substr(1, end - 1), std::move(r.fd)});
    }
    // Replaced before the accepts, so that places freed in this round can be filled at once.
    reading = std::move(still);

    // New connections.
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      if ((watched[1 + i].revents & POLLIN) == 0) continue;
      // Stops at a full table or an empty queue; the listening sockets must be non-blocking for
      // the latter.
      while (reading.size() < kMostAtOnce) {
        phonebook::UniqueFd fd(accept4(sockets[i], nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.Valid()) break;
        if (!PeerIs(fd.Get(), user_)) continue;
        reading.push_back({std::move(fd), {}, Clock::now() + kRequestTimeout});
      }
    }
  }
}

}  // namespace app
