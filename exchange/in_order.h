// Work cut into numbered pieces, made on several threads and used in order.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace exchange {

// The threads worth starting for such work on this machine.
inline unsigned WorkThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// Makes the results of pieces 0 to `count` - 1 with `make` on up to
// `threads` threads, and hands each to `use` on this thread, in order, as
// soon as it and every one before it are made, until `use` returns false.
// A thread runs at most `threads` + 2 pieces ahead of `use`, so that
// little waits in memory. `make` must not throw.
template <class Result>
void MakeInOrder(std::size_t count, unsigned threads,
                 const std::function<Result(std::size_t)>& make,
                 const std::function<bool(Result&&)>& use) {
  if (threads <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!use(make(i))) return;
    }
    return;
  }
  std::vector<std::optional<Result>> made(count);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;
  std::size_t used = 0;
  bool stop = false;
  const std::size_t ahead = threads + 2;
  const auto work = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stop || next >= count || next < used + ahead; });
      if (stop || next >= count) return;
      const std::size_t i = next++;
      lock.unlock();
      Result result = make(i);
      lock.lock();
      made[i] = std::move(result);
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < std::min<std::size_t>(threads, count); ++t)
    workers.emplace_back(work);
  for (std::size_t i = 0; i < count; ++i) {
    Result result;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return made[i].has_value(); });
      result = std::move(*made[i]);
      made[i].reset();
      used = i + 1;
      changed.notify_all();
    }
    if (!use(std::move(result))) break;
  }
  {
    const std::lock_guard lock(mutex);
    stop = true;
    changed.notify_all();
  }
  for (std::thread& worker : workers) worker.join();
}

}  // namespace exchange
