// The look-ups of entries by their phone numbers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "phonebook/book_storage.h"
#include "phonebook/phone_record.h"

namespace phonebook {

// A phone slot as the searches compare it: the length byte cut to the
// capacity, the value, and zero bytes behind it, in two words so that a
// comparison is two loads.
struct PhoneKey {
  std::uint64_t word[2];
  auto operator<=>(const PhoneKey&) const = default;
};
static_assert(sizeof(PhoneKey) == sizeof(TextSlot<kPhoneCapacity>));

// The key of a stored phone number: equal keys, equal numbers.
PhoneKey PhoneKeyOf(const TextSlot<kPhoneCapacity>& slot);

// A phone key in the order of the index's sorted runs: its value bytes as
// a big-endian number padded with zeros, then its length, so that the
// numbers beginning with a text lie together.
struct PhoneSortKey {
  std::uint64_t high;
  std::uint64_t low;
  auto operator<=>(const PhoneSortKey&) const = default;
};

// How the index sorts its numbers off the owner's thread: in runs of at
// most `run` numbers, once at least `least_batch` are not sorted yet. A
// look-up's pass over numbers not sorted yet takes a thread for each
// `pass_part` of them, up to one a processor.
struct PhoneSorting {
  std::size_t run = std::size_t{1} << 18;
  std::size_t least_batch = 4096;
  std::size_t pass_part = std::size_t{1} << 17;
};

// The look-ups by number over the phone book's entries, which it reads
// where the book keeps them. Once SortInBackground is called, a thread of
// its own sorts the numbers into runs (4 bytes an entry), so that a
// look-up is a few binary searches; entries not in a run yet are looked at
// one by one (in parts on several threads, where they are many), as all
// are before. The same thread merges the runs, so that
// however large the book, a look-up searches one large run and a few
// small ones of the entries added lately; no call waits for a sort or a
// merge, only a move of the entries does. Every call is made from the
// thread that owns the book.
class PhoneIndex {
 public:
  explicit PhoneIndex(PhoneSorting sorting = {}) : sorting_(sorting) {}
  ~PhoneIndex();
  PhoneIndex(const PhoneIndex&) = delete;
  PhoneIndex& operator=(const PhoneIndex&) = delete;

  // Runs `move`, which moves the entries elsewhere in memory and returns
  // them there, while the sorting thread does not read them.
  template <class Move>
  void WhileMoving(Move&& move) {
    const std::unique_lock lock(entries_mutex_);
    entries_ = move();
    sorter_entries_ = entries_;
  }

  // The entries as they are now: those before stay as they were, and
  // those behind them are new.
  void Update(std::span<const TPhoneRecord> entries);

  // The first entry whose number is `phone`, byte for byte and of the same
  // length.
  std::optional<std::size_t> Find(std::string_view phone) const;

  // The first entry whose number begins with `prefix`.
  std::optional<std::size_t> FindStartingWith(std::string_view prefix) const;

  // Sorts the numbers there are, and from then on those added later, on a
  // thread of the index's own.
  void SortInBackground();

  // Waits until every number added so far is sorted (with SortInBackground
  // called).
  void WaitUntilSorted();

  // Calls `told` on the sorting thread each time it has sorted all it was
  // given: the look-ups may be ready then (the owner asks Ready()). One at
  // a time: a later one takes its place. `told` must not wait for
  // anything. Returns what StopTelling takes.
  std::uint64_t TellWhenSorted(std::function<void()> told) const;
  // Once this returns, the one TellWhenSorted gave `telling` for is not
  // called any more.
  void StopTelling(std::uint64_t telling) const;

  // How many of the first numbers are in sorted runs now.
  std::size_t SortedCount() const;

  // Whether a look-up is a few binary searches and a pass over less than
  // a batch of the latest numbers: the sorting has caught up.
  bool Ready() const { return entries_.size() - SortedCount() <= sorting_.least_batch; }

  // Forgets every entry, stops its sorting and gives its memory back.
  void Clear();

  class Frozen;
  // The look-ups as they are now, for any thread to use while the entries
  // neither change nor move (the book does not grow).
  Frozen Freeze() const;

 private:
  // Numbers [begin, end), their positions in sorted order, the sort key
  // that begins each block of them (a search looks at the blocks' keys,
  // few enough to stay in the processor's cache, then at the numbers of
  // one block), and the least position of each block, for the first entry
  // of a range.
  struct Run {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::vector<std::uint32_t> order;
    std::vector<PhoneSortKey> block_first;
    std::vector<std::uint32_t> block_least;
    std::vector<std::uint32_t> group_least;
  };
  using Runs = std::vector<std::shared_ptr<const Run>>;
  // Find, in `runs` over the first `sorted_end` of `entries` and one by
  // one in the rest.
  static std::optional<std::size_t> FindIn(const Runs& runs, std::size_t sorted_end,
                                           std::span<const TPhoneRecord> entries,
                                           std::string_view phone, std::size_t pass_part);
  // The first entry among those whose sort keys lie in [low, high].
  static std::optional<std::size_t> FindSorted(const Runs& runs,
                                               std::span<const TPhoneRecord> entries,
                                               const PhoneSortKey& low, const PhoneSortKey& high);
  static std::uint32_t LeastIn(const Run& run, std::size_t from, std::size_t to);
  // Takes over the runs the sorting thread has finished.
  void TakeFinishedRuns() const;
  // Starts sorting the numbers not given to the thread yet, when there are
  // enough of them.
  void SortMore(std::size_t least);
  void Sort(std::size_t from, std::size_t to);
  // One run of the numbers [begin, end), sorted; none once stopped.
  std::shared_ptr<const Run> SortedRun(std::size_t begin, std::size_t end);
  // The sorting thread's: merges the `batch` runs it has just sorted, and
  // those before them that have grown alike in size, into one, and hands
  // its runs over.
  void MergeLastRuns(std::size_t batch);
  std::shared_ptr<const Run> Merged(std::span<const std::shared_ptr<const Run>> runs);
  void HandOver();
  void StopSorting();
  // The sorting threads' reads of the entries wait while the owner passes
  // over them: both are bound by the memory's speed, and the owner's pass
  // is what the user waits for.
  static constexpr std::size_t kYieldEvery = 4096;
  void GiveWayToPasses() const;
  struct Passing {
    explicit Passing(const PhoneIndex& index) : passes(index.passes_) { ++passes; }
    ~Passing() { --passes; }
    std::atomic<int>& passes;
  };
  mutable std::atomic<int> passes_{0};

  PhoneSorting sorting_;
  // The owner's: where the book keeps its entries now.
  std::span<const TPhoneRecord> entries_;
  // The sorting thread's view of them, which it reads only while it holds
  // entries_mutex_; the owner moves the entries only while it holds it, and
  // the sorting thread widens its view over those added behind only while
  // it holds it alone. Nothing else waits for that lock: a look-up, an add
  // or a hand-over of runs never waits for a sort or a merge.
  std::shared_mutex entries_mutex_;
  std::span<const TPhoneRecord> sorter_entries_;
  // The owner's: runs covering positions [0, sorted_end_), in order.
  mutable Runs runs_;
  mutable std::size_t sorted_end_ = 0;
  // The sorting thread's while it runs, the owner's while it does not: the
  // runs as the thread last handed them over. Runs are never changed once
  // made, and both threads read them.
  Runs sorter_runs_;

  // Shared with the sorting thread, under mutex_.
  mutable std::mutex mutex_;
  // The runs as the sorting thread left them last, not taken yet.
  mutable std::optional<Runs> finished_;
  std::condition_variable finished_changed_;
  bool sorting_on_ = false;
  std::size_t given_end_ = 0;  // the numbers given to the sorting thread
  std::size_t added_end_ = 0;  // the numbers the owner has added
  mutable std::function<void()> sorted_told_;
  mutable std::uint64_t telling_ = 0;
  std::thread sorter_;
  std::atomic<bool> sorter_done_{true};
  std::atomic<bool> stop_{false};

 public:
  class Frozen {
   public:
    std::optional<std::size_t> Find(std::string_view phone) const {
      return FindIn(runs_, sorted_end_, entries_, phone, pass_part_);
    }

   private:
    friend class PhoneIndex;
    Frozen(Runs runs, std::size_t sorted_end, std::span<const TPhoneRecord> entries,
           std::size_t pass_part)
        : runs_(std::move(runs)),
          sorted_end_(sorted_end),
          entries_(entries),
          pass_part_(pass_part) {}
    Runs runs_;
    std::size_t sorted_end_;
    std::span<const TPhoneRecord> entries_;
    std::size_t pass_part_;
  };
};

inline PhoneIndex::Frozen PhoneIndex::Freeze() const {
  TakeFinishedRuns();
  return Frozen(runs_, sorted_end_, entries_, sorting_.pass_part);
}

}  // namespace phonebook
