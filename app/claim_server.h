// The running copy's side of the claim: the requests of later starts, read
// beside the window's thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "phonebook/unique_fd.h"

namespace app {

// A later start's request, read whole, with the connection to answer on.
struct Knock {
  enum class Kind {
    kFront,  // bring the window to the front; `text` is the activation token,
             // then a zero byte and files to open where the start had any
    kSync,   // a sync relayed from the command line; `text` is its request
  };
  Kind kind;
  std::string text;
  // Blocking, for the answer: SingleCopy::Reply.
  phonebook::UniqueFd connection;
};

// Serves the claim's sockets on a thread of its own. Connections are read
// side by side, each within kRequestTimeout, so that one that sends nothing
// holds up no other and never the window. Only `user`'s are read. Asked
// only whether a copy runs, it answers there and then; a front or sync
// request goes whole to `take`, called on its thread.
class ClaimServer {
 public:
  static constexpr std::chrono::milliseconds kRequestTimeout{2000};
  // Longer than any request the command line can make.
  static constexpr std::size_t kLargestRequest = std::size_t{4} << 20;
  // Connections read at once; more wait in the socket's queue.
  static constexpr std::size_t kMostAtOnce = 64;

  using Take = std::function<void(Knock)>;

  // Serves `sockets`, which must outlive it.
  ClaimServer(const std::vector<int>& sockets, uid_t user, Take take);
  // Stops serving; requests not yet read whole are dropped.
  ~ClaimServer();
  ClaimServer(const ClaimServer&) = delete;
  ClaimServer& operator=(const ClaimServer&) = delete;

  // Serves one more socket (from any thread).
  void Watch(int socket);

 private:
  void Serve();
  void Wake();

  uid_t user_;
  Take take_;
  phonebook::UniqueFd wake_;
  std::mutex mutex_;
  std::vector<int> sockets_;  // under mutex_
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

}  // namespace app
