#include "phonebook/phone_index.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace phonebook {

namespace {

constexpr std::size_t kKeySize = sizeof(PhoneKey);

PhoneKey KeyFromBytes(const unsigned char (&bytes)[kKeySize]) {
  PhoneKey key;
  std::memcpy(&key, bytes, kKeySize);
  return key;
}

// For each length n: ones over the first n value bytes, behind the length byte.
const auto kValueMasks = [] {
  std::array<PhoneKey, kPhoneCapacity + 1> masks;
  for (std::size_t n = 0; n < masks.size(); ++n) {
    unsigned char bytes[kKeySize] = {};
    std::memset(bytes + 1, 0xFF, n);
    masks[n] = KeyFromBytes(bytes);
  }
  return masks;
}();

// For each length n: a key holding only the length byte n.
const auto kLengthBytes = [] {
  std::array<PhoneKey, kPhoneCapacity + 1> keys;
  for (std::size_t n = 0; n < keys.size(); ++n) {
    unsigned char bytes[kKeySize] = {static_cast<unsigned char>(n)};
    keys[n] = KeyFromBytes(bytes);
  }
  return keys;
}();

PhoneKey And(PhoneKey a, const PhoneKey& b) {
  a.word[0] &= b.word[0];
  a.word[1] &= b.word[1];
  return a;
}

PhoneKey Or(PhoneKey a, const PhoneKey& b) {
  a.word[0] |= b.word[0];
  a.word[1] |= b.word[1];
  return a;
}

// `text` behind a zero length byte; `text` has at most the capacity.
PhoneKey KeyOfValue(std::string_view text) {
  unsigned char bytes[kKeySize] = {};
  std::memcpy(bytes + 1, text.data(), text.size());
  return KeyFromBytes(bytes);
}

unsigned char LengthOf(const PhoneKey& key) {
  return reinterpret_cast<const unsigned char*>(&key)[0];
}

}  // namespace

PhoneKey PhoneKeyOf(const TextSlot<kPhoneCapacity>& slot) {
  PhoneKey raw;
  std::memcpy(&raw, &slot, kKeySize);
  const std::size_t length = slot.Value().size();
  return Or(And(raw, kValueMasks[length]), kLengthBytes[length]);
}

namespace {

PhoneSortKey SortKeyOf(const unsigned char (&bytes)[kKeySize]) {
  PhoneSortKey key{0, 0};
  for (std::size_t i = 1; i <= 8; ++i) key.high = key.high << 8 | bytes[i];
  for (std::size_t i = 9; i < kKeySize; ++i) key.low = key.low << 8 | bytes[i];
  key.low = key.low << 8 | bytes[0];
  return key;
}

PhoneSortKey SortKeyOf(const PhoneKey& key) {
  unsigned char bytes[kKeySize];
  std::memcpy(bytes, &key, kKeySize);
  return SortKeyOf(bytes);
}

// The sort keys of every number beginning with `text`, lowest and highest.
std::pair<PhoneSortKey, PhoneSortKey> SortKeysBeginningWith(std::string_view text) {
  unsigned char low[kKeySize] = {};
  unsigned char high[kKeySize];
  std::memset(high, 0xFF, kKeySize);
  std::memcpy(low + 1, text.data(), text.size());
  std::memcpy(high + 1, text.data(), text.size());
  return {SortKeyOf(low), SortKeyOf(high)};
}

constexpr std::size_t kBlock = 64;
constexpr std::size_t kGroup = 64 * kBlock;

std::vector<std::uint32_t> LeastOfEach(const std::vector<std::uint32_t>& values, std::size_t size) {
  std::vector<std::uint32_t> least((values.size() + size - 1) / size, UINT32_MAX);
  for (std::size_t i = 0; i < values.size(); ++i) {
    least[i / size] = std::min(least[i / size], values[i]);
  }
  return least;
}

// The first of entries [from, end) whose key `matches`. A long stretch is
// looked at on several threads at once, each over a part of at least
// `least_part` entries, since one thread alone reads a large book's records
// at a fraction of the memory's speed; a part stops as soon as a part
// before it has found one.
template <class Matches>
std::optional<std::size_t> FirstMatching(std::span<const TPhoneRecord> entries, std::size_t from,
                                         std::size_t least_part, const Matches& matches) {
  const std::size_t count = entries.size() - std::min(from, entries.size());
  const std::size_t parts =
      std::min<std::size_t>(count / std::max<std::size_t>(least_part, 1),
                            std::max(1u, std::thread::hardware_concurrency()));
  if (parts < 2) {
    for (std::size_t i = from; i < entries.size(); ++i) {
      if (matches(PhoneKeyOf(entries[i].Phone))) return i;
    }
    return std::nullopt;
  }
  const std::size_t part_size = (count + parts - 1) / parts;
  std::vector<std::optional<std::size_t>> found(parts);
  std::atomic<std::size_t> first_found{parts};
  const auto look = [&](std::size_t part) {
    const std::size_t begin = from + part * part_size;
    const std::size_t end = std::min(entries.size(), begin + part_size);
    constexpr std::size_t kCheckEvery = 4096;
    for (std::size_t i = begin; i < end; ++i) {
      if ((i - begin) % kCheckEvery == 0 && first_found.load(std::memory_order_relaxed) < part) {
        return;
      }
      if (matches(PhoneKeyOf(entries[i].Phone))) {
        found[part] = i;
        std::size_t seen = first_found.load();
        while (part < seen && !first_found.compare_exchange_weak(seen, part)) {
        }
        return;
      }
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t part = 1; part < parts; ++part) {
    try {
      helpers.emplace_back(look, part);
    } catch (const std::system_error&) {
      look(part);  // no thread to be had: this one looks there too
    }
  }
  look(0);
  for (std::thread& helper : helpers) helper.join();
  for (const auto& one : found) {
    if (one) return one;
  }
  return std::nullopt;
}

}  // namespace

PhoneIndex::~PhoneIndex() { StopSorting(); }

void PhoneIndex::GiveWayToPasses() const {
  while (passes_.load(std::memory_order_relaxed) > 0 && !stop_) std::this_thread::yield();
}

void PhoneIndex::Update(std::span<const TPhoneRecord> entries) {
  // Those before stay where they were: the sorting thread's view of them
  // holds.
  entries_ = entries;
  {
    const std::lock_guard lock(mutex_);
    added_end_ = std::min<std::size_t>(entries_.size(), UINT32_MAX);
  }
  SortMore(sorting_.least_batch);
}

std::optional<std::size_t> PhoneIndex::Find(std::string_view phone) const {
  TakeFinishedRuns();
  const Passing passing(*this);
  return FindIn(runs_, sorted_end_, entries_, phone, sorting_.pass_part);
}

std::optional<std::size_t> PhoneIndex::FindIn(const Runs& runs, std::size_t sorted_end,
                                              std::span<const TPhoneRecord> entries,
                                              std::string_view phone, std::size_t pass_part) {
  if (phone.size() > kPhoneCapacity) return std::nullopt;
  const PhoneKey wanted = Or(KeyOfValue(phone), kLengthBytes[phone.size()]);
  const PhoneSortKey exact = SortKeyOf(wanted);
  if (const auto found = FindSorted(runs, entries, exact, exact)) return found;
  return FirstMatching(entries, sorted_end, pass_part,
                       [&wanted](const PhoneKey& key) { return key == wanted; });
}

std::optional<std::size_t> PhoneIndex::FindStartingWith(std::string_view prefix) const {
  if (prefix.size() > kPhoneCapacity) return std::nullopt;
  const PhoneKey wanted = KeyOfValue(prefix);
  const PhoneKey& mask = kValueMasks[prefix.size()];
  std::size_t from = 0;
  // A zero byte in the text would meet the padding of shorter numbers in
  // the sort order: such a text (never typed) is looked for one by one.
  if (prefix.find('\0') == std::string_view::npos) {
    const auto [low, high] = SortKeysBeginningWith(prefix);
    TakeFinishedRuns();
    if (const auto found = FindSorted(runs_, entries_, low, high)) return found;
    from = sorted_end_;
  }
  const Passing passing(*this);
  return FirstMatching(entries_, from, sorting_.pass_part, [&](const PhoneKey& key) {
    return LengthOf(key) >= prefix.size() && And(key, mask) == wanted;
  });
}

std::optional<std::size_t> PhoneIndex::FindSorted(const Runs& runs,
                                                  std::span<const TPhoneRecord> entries,
                                                  const PhoneSortKey& low,
                                                  const PhoneSortKey& high) {
  const auto key_at = [entries](std::uint32_t position) {
    return SortKeyOf(PhoneKeyOf(entries[position].Phone));
  };
  // The runs come in the order of their entries: the first that holds a
  // match holds the first match.
  for (const auto& sorted : runs) {
    const Run& run = *sorted;
    const auto by_key = [&](std::uint32_t position, const PhoneSortKey& key) {
      return key_at(position) < key;
    };
    const auto key_by = [&](const PhoneSortKey& key, std::uint32_t position) {
      return key < key_at(position);
    };
    // The numbers of the block before the first block key at or past
    // `block`: there, if anywhere before that key, lies the bound.
    const auto block_before = [&run](std::vector<PhoneSortKey>::const_iterator block) {
      const auto j = static_cast<std::size_t>(block - run.block_first.begin());
      return std::pair(
          run.order.begin() + static_cast<std::ptrdiff_t>(j == 0 ? 0 : (j - 1) * kBlock),
          run.order.begin() + static_cast<std::ptrdiff_t>(std::min(run.order.size(), j * kBlock)));
    };
    const auto [low_first, low_last] =
        block_before(std::lower_bound(run.block_first.begin(), run.block_first.end(), low));
    const auto from = std::lower_bound(low_first, low_last, low, by_key);
    // A number is held once or a few times: its end is found by stepping.
    auto to = from;
    for (std::size_t stepped = 0; to != run.order.end() && !key_by(high, *to); ++to) {
      if (++stepped == kBlock) {
        const auto [high_first, high_last] =
            block_before(std::upper_bound(run.block_first.begin(), run.block_first.end(), high));
        to = std::upper_bound(std::max(to, high_first), high_last, high, key_by);
        break;
      }
    }
    if (from != to) {
      return LeastIn(run, static_cast<std::size_t>(from - run.order.begin()),
                     static_cast<std::size_t>(to - run.order.begin()));
    }
  }
  return std::nullopt;
}

std::uint32_t PhoneIndex::LeastIn(const Run& run, std::size_t from, std::size_t to) {
  std::uint32_t least = UINT32_MAX;
  std::size_t i = from;
  for (; i < to && i % kBlock != 0; ++i) least = std::min(least, run.order[i]);
  for (; i + kBlock <= to && i % kGroup != 0; i += kBlock) {
    least = std::min(least, run.block_least[i / kBlock]);
  }
  for (; i + kGroup <= to; i += kGroup) least = std::min(least, run.group_least[i / kGroup]);
  for (; i + kBlock <= to; i += kBlock) least = std::min(least, run.block_least[i / kBlock]);
  for (; i < to; ++i) least = std::min(least, run.order[i]);
  return least;
}

void PhoneIndex::TakeFinishedRuns() const {
  Runs taken;
  {
    const std::lock_guard lock(mutex_);
    if (!finished_) return;
    taken = std::move(*finished_);
    finished_.reset();
  }
  // The runs merged away are freed here, outside the lock.
  runs_.swap(taken);
  sorted_end_ = runs_.empty() ? 0 : runs_.back()->end;
}

void PhoneIndex::SortInBackground() {
  {
    const std::lock_guard lock(mutex_);
    sorting_on_ = true;
  }
  SortMore(1);
}

void PhoneIndex::SortMore(std::size_t least) {
  std::size_t from = 0;
  std::size_t to = 0;
  {
    const std::lock_guard lock(mutex_);
    // Positions are kept in 32 bits: numbers past that are looked at one
    // by one.
    to = std::min<std::size_t>(entries_.size(), UINT32_MAX);
    if (!sorting_on_ || !sorter_done_ || to < given_end_ + least || to == given_end_) return;
    from = std::exchange(given_end_, to);
  }
  if (sorter_.joinable()) sorter_.join();
  sorter_done_ = false;
  // The thread is not running: its view is the owner's to set.
  sorter_entries_ = entries_;
  sorter_ = std::thread([this, from, to] {
    for (std::size_t begin = from, end = to;;) {
      Sort(begin, end);
      const std::lock_guard lock(mutex_);
      // Those the owner added meanwhile, a batch or more, are sorted next:
      // it may add no more, which would have started them.
      if (stop_ || !sorting_on_ || added_end_ < given_end_ + sorting_.least_batch) {
        sorter_done_ = true;
        if (sorted_told_) sorted_told_();
        break;
      }
      begin = std::exchange(given_end_, added_end_);
      end = given_end_;
      // Added where the view's entries are: the owner's last move of them
      // set the view, and it adds behind them in place.
      const std::unique_lock view(entries_mutex_);
      sorter_entries_ = std::span(sorter_entries_.data(), end);
    }
    finished_changed_.notify_all();
  });
}

std::shared_ptr<const PhoneIndex::Run> PhoneIndex::SortedRun(std::size_t begin, std::size_t end) {
  struct Item {
    PhoneSortKey key;
    std::uint32_t position;
  };
  // From the kernel and back to it, so that a run's sorting leaves nothing
  // behind in the process's memory.
  std::vector<Item, BookAllocator<Item>> items(end - begin);
  {
    // Shared with the other sorting threads; only a move of the entries
    // waits for it.
    const std::shared_lock lock(entries_mutex_);
    for (std::size_t i = begin; i < end; ++i) {
      if ((i - begin) % kYieldEvery == 0) GiveWayToPasses();
      items[i - begin] = {SortKeyOf(PhoneKeyOf(sorter_entries_[i].Phone)),
                          static_cast<std::uint32_t>(i)};
    }
  }
  if (stop_) return nullptr;
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return a.key != b.key ? a.key < b.key : a.position < b.position;
  });
  auto run = std::make_shared<Run>();
  run->begin = begin;
  run->end = end;
  run->order.reserve(items.size());
  for (const Item& item : items) {
    if (run->order.size() % kBlock == 0) run->block_first.push_back(item.key);
    run->order.push_back(item.position);
  }
  decltype(items)().swap(items);
  run->block_least = LeastOfEach(run->order, kBlock);
  run->group_least = LeastOfEach(run->order, kGroup);
  return run;
}

void PhoneIndex::Sort(std::size_t from, std::size_t to) {
  // The runs are sorted on several threads and handed over in order, each
  // as soon as it and those before it are done: a large book's look-ups
  // are ready the sooner.
  const std::size_t runs = (to - from + sorting_.run - 1) / sorting_.run;
  const unsigned threads = static_cast<unsigned>(
      std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, runs}));
  std::vector<std::shared_ptr<const Run>> sorted(runs);
  std::vector<bool> done(runs, false);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;
  unsigned ended = 0;
  const auto work = [&] {
    for (;;) {
      std::size_t k = 0;
      {
        const std::lock_guard lock(mutex);
        if (next == runs || stop_) {
          ++ended;
          changed.notify_all();
          return;
        }
        k = next++;
      }
      const std::size_t begin = from + k * sorting_.run;
      auto run = SortedRun(begin, std::min(to, begin + sorting_.run));
      const std::lock_guard lock(mutex);
      sorted[k] = std::move(run);
      done[k] = true;
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
  std::size_t batch = 0;
  for (std::size_t k = 0; k < runs; ++k) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return done[k] || ended == threads; });
    if (!done[k] || sorted[k] == nullptr) break;  // stopped
    sorter_runs_.push_back(std::move(sorted[k]));
    lock.unlock();
    ++batch;
    HandOver();
  }
  for (std::thread& worker : workers) worker.join();
  if (!stop_ && batch > 0) MergeLastRuns(batch);
}

void PhoneIndex::HandOver() {
  {
    const std::lock_guard lock(mutex_);
    finished_ = sorter_runs_;
  }
  finished_changed_.notify_all();
}

void PhoneIndex::MergeLastRuns(std::size_t batch) {
  // The runs of one batch are merged into one; and each run with those
  // behind it once they hold half as many numbers as it does. The sizes
  // then fall off geometrically: a book of n numbers has about log(n)
  // runs, most numbers in the first, and each number is merged about
  // log(n) times over the book's life. A book loaded whole ends in one run.
  std::size_t first = sorter_runs_.size() - batch;
  std::size_t behind = 0;
  for (std::size_t i = first; i < sorter_runs_.size(); ++i) behind += sorter_runs_[i]->order.size();
  while (first > 0 && sorter_runs_[first - 1]->order.size() <= 2 * behind) {
    behind += sorter_runs_[--first]->order.size();
  }
  if (sorter_runs_.size() - first < 2) return;
  auto merged = Merged(std::span(sorter_runs_).subspan(first));
  if (merged == nullptr) return;  // stopped
  sorter_runs_.resize(first);
  sorter_runs_.push_back(std::move(merged));
  HandOver();
}

std::shared_ptr<const PhoneIndex::Run> PhoneIndex::Merged(
    std::span<const std::shared_ptr<const Run>> runs) {
  struct Head {
    PhoneSortKey key;
    std::uint32_t position;
    std::size_t run;
    std::size_t next;  // in the run's order
    bool operator>(const Head& other) const { return key > other.key; }
  };
  auto merged = std::make_shared<Run>();
  merged->begin = runs.front()->begin;
  merged->end = runs.back()->end;
  merged->order.reserve(merged->end - merged->begin);
  std::vector<Head> heads;
  std::shared_lock lock(entries_mutex_);
  const auto key_at = [this](std::uint32_t position) {
    return SortKeyOf(PhoneKeyOf(sorter_entries_[position].Phone));
  };
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const std::uint32_t position = runs[r]->order.front();
    heads.push_back({key_at(position), position, r, 1});
  }
  std::make_heap(heads.begin(), heads.end(), std::greater<>());
  // The numbers are read a stretch at a time, the owner free to move the
  // entries between stretches.
  constexpr std::size_t kStretch = std::size_t{1} << 16;
  while (!heads.empty()) {
    if (merged->order.size() % kStretch == 0) {
      lock.unlock();
      if (stop_) return nullptr;
      lock.lock();
    }
    if (merged->order.size() % kYieldEvery == 0) GiveWayToPasses();
    std::pop_heap(heads.begin(), heads.end(), std::greater<>());
    Head& head = heads.back();
    if (merged->order.size() % kBlock == 0) merged->block_first.push_back(head.key);
    merged->order.push_back(head.position);
    const Run& run = *runs[head.run];
    if (head.next == run.order.size()) {
      heads.pop_back();
      continue;
    }
    head.position = run.order[head.next++];
    head.key = key_at(head.position);
    std::push_heap(heads.begin(), heads.end(), std::greater<>());
  }
  lock.unlock();
  merged->block_least = LeastOfEach(merged->order, kBlock);
  merged->group_least = LeastOfEach(merged->order, kGroup);
  return merged;
}

void PhoneIndex::WaitUntilSorted() {
  // A batch given out before the last numbers came leaves them for another.
  for (;;) {
    SortMore(1);
    std::unique_lock lock(mutex_);
    finished_changed_.wait(lock, [this] { return sorter_done_.load(); });
    if (!sorting_on_ || given_end_ >= std::min<std::size_t>(entries_.size(), UINT32_MAX)) return;
  }
}

std::uint64_t PhoneIndex::TellWhenSorted(std::function<void()> told) const {
  const std::lock_guard lock(mutex_);
  sorted_told_ = std::move(told);
  return ++telling_;
}

void PhoneIndex::StopTelling(std::uint64_t telling) const {
  const std::lock_guard lock(mutex_);
  if (telling == telling_) sorted_told_ = nullptr;
}

std::size_t PhoneIndex::SortedCount() const {
  TakeFinishedRuns();
  return sorted_end_;
}

void PhoneIndex::StopSorting() {
  stop_ = true;
  if (sorter_.joinable()) sorter_.join();
  stop_ = false;
  sorter_done_ = true;
}

void PhoneIndex::Clear() {
  StopSorting();
  const std::lock_guard lock(mutex_);
  entries_ = {};
  sorter_entries_ = {};
  runs_.clear();
  sorter_runs_.clear();
  finished_.reset();
  sorted_end_ = 0;
  given_end_ = 0;
  added_end_ = 0;
  sorting_on_ = false;
}

}  // namespace phonebook
