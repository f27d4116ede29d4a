// Load and save of the data file, each against the plain system calls that
// move the same bytes, the exit after one add against that of an empty
// book, and the look-up by number against that in a small book.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_data.h"
#include "desktop_search/search_service.h"
#include "desktop_search/searched_book.h"
#include "phonebook/data_file.h"
#include "phonebook/entry_search.h"

namespace bench {
namespace {

// Records the subject's time as the benchmark's own and the reference's
// beside it, with their ratio.
class Comparison {
 public:
  void Add(double subject, double reference) {
    subject_ += subject;
    reference_ += reference;
  }
  void Report(benchmark::State& state, const std::string& prefix = "") const {
    const std::string reference =
        prefix.empty() ? "reference" : prefix.substr(0, prefix.size() - 1);
    state.counters[reference + "_ms"] =
        benchmark::Counter(reference_ * 1e3 / static_cast<double>(state.iterations()));
    state.counters[prefix + "ratio"] = benchmark::Counter(subject_ / reference_);
  }

 private:
  double subject_ = 0;
  double reference_ = 0;
};

void PlainWriteSyncRename(const char* data, std::size_t bytes) {
  const int fd = ::open("plain.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::write(fd, data + done, bytes - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  ::rename("plain.tmp", "plain.dat");
}

// The load against the fastest read of the same bytes (the reference and
// its ratio), against a read into a new char[] buffer (new_buffer_ms and
// new_buffer_ratio) and against one into fresh huge-page memory, as the
// load's own storage is (fresh_ms and fresh_ratio).
void BM_LoadPhoneBook(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  const std::size_t bytes = entries * phonebook::kRecordSize;
  WorkingDir in(DataDirs::For(entries));
  std::vector<char> resident(bytes, 1);
  Comparison fastest;
  Comparison new_buffer;
  Comparison fresh;
  for (auto _ : state) {
    auto book = std::make_unique<phonebook::TPhoneBook>();
    const auto start = Clock::now();
    phonebook::DataFile(*book).LoadPhoneBook();
    const double load = Seconds(start);
    if (book->Count() != entries) state.SkipWithError("wrong number of entries");
    book.reset();

    fastest.Add(load, FastestRead(resident));
    new_buffer.Add(load, NewBufferRead(bytes));
    fresh.Add(load, FreshRead(bytes));
    state.SetIterationTime(load);
  }
  fastest.Report(state);
  new_buffer.Report(state, "new_buffer_");
  fresh.Report(state, "fresh_");
}

// The save that makes a new data file of the whole book, as the first
// write of a run that started without one does.
void BM_SavePhoneBook(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  phonebook::TPhoneBook book;
  {
    WorkingDir in(DataDirs::For(entries));
    phonebook::DataFile(book).LoadPhoneBook();
  }
  const std::filesystem::path scratch = MakeTempDir("phonebook-save");
  WorkingDir in(scratch);
  const auto bytes = book.Records();
  Comparison comparison;
  for (auto _ : state) {
    ::unlink(phonebook::kDataFileName);
    phonebook::DataFile new_file(book);
    auto start = Clock::now();
    new_file.SavePhoneBook();
    const double save = Seconds(start);

    start = Clock::now();
    PlainWriteSyncRename(reinterpret_cast<const char*>(bytes.data()), bytes.size_bytes());
    comparison.Add(save, Seconds(start));
    state.SetIterationTime(save);
  }
  comparison.Report(state);
  std::filesystem::remove_all(scratch);
}

// The save at the end of a run that added one entry: loads the book, adds
// an entry, and times the save (the part of the exit that grows with the
// book, if anything does).
double ExitAfterOneAdd() {
  phonebook::TPhoneBook book;
  phonebook::DataFile file(book);
  file.LoadPhoneBook();
  phonebook::TPhoneRecord entry{};
  entry.Phone.Store("8-(000)-000-00-");
  book.Append(entry);
  const auto start = Clock::now();
  file.SavePhoneBook();
  const double save = Seconds(start);
  // Back to the book as it was, for the next round.
  if (::truncate(phonebook::kDataFileName,
                 static_cast<off_t>((book.Count() - 1) * phonebook::kRecordSize)) != 0) {
    std::perror("truncate");
    std::exit(1);
  }
  return save;
}

void BM_ExitAfterOneAdd(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  const auto& empty_dir = DataDirs::For(0);
  const auto& dir = DataDirs::For(entries);
  Comparison comparison;
  for (auto _ : state) {
    double exit = 0;
    double empty_exit = 0;
    {
      WorkingDir in(dir);
      exit = ExitAfterOneAdd();
    }
    {
      WorkingDir in(empty_dir);
      empty_exit = ExitAfterOneAdd();
    }
    comparison.Add(exit, empty_exit);
    state.SetIterationTime(exit);
  }
  comparison.Report(state);
}

// Look-ups by number, as an import or a sync makes one for each card: half
// of numbers the book holds, half of numbers it does not. The reference is
// the same look-ups in a book of ten thousand entries: a look-up whose
// cost does not grow with the book keeps the ratio near 1.
double LookUps(const phonebook::TPhoneBook& book, std::size_t entries) {
  constexpr std::size_t kLookUps = 20000;
  std::size_t found = 0;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < kLookUps; ++i) {
    std::string phone = PhoneFor(i * 7919 % entries);
    if (i % 2 != 0) phone[3] = '8';  // 8-(8..: no entry's
    found += book.FindPhone(phone).has_value();
  }
  const double took = Seconds(start);
  benchmark::DoNotOptimize(found);
  if (found != kLookUps / 2) std::abort();
  return took;
}

std::unique_ptr<phonebook::TPhoneBook> SortedBook(std::size_t entries) {
  auto book = std::make_unique<phonebook::TPhoneBook>();
  WorkingDir in(DataDirs::For(entries));
  phonebook::DataFile(*book).LoadPhoneBook();
  book->SortInBackground();
  book->WaitUntilSorted();
  return book;
}

void BM_FindPhone(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kReference = 10000;
  const auto book = SortedBook(entries);
  const auto reference = SortedBook(kReference);
  Comparison comparison;
  for (auto _ : state) {
    const double took = LookUps(*book, entries);
    comparison.Add(took, LookUps(*reference, kReference));
    state.SetIterationTime(took);
  }
  comparison.Report(state);
}

// Look-ups by the picker's prefix while the book is being sorted and its
// runs merged, as the window makes them in its first seconds: the longest
// one against one plain pass over the book's phone slots, what a look-up
// costs before any of it is sorted. A look-up that waited for the sort or
// a merge would be a multiple of the pass.
void BM_LookUpWhileSorting(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  double longest_ratio = 0;
  double longest_ms = 0;
  double pass_ms = 0;
  double sorted_ms = 0;
  std::size_t look_ups = 0;
  for (auto _ : state) {
    phonebook::TPhoneBook book;
    {
      WorkingDir in(DataDirs::For(entries));
      phonebook::DataFile(book).LoadPhoneBook();
    }
    const std::string absent = "8-(8";
    auto start = Clock::now();
    benchmark::DoNotOptimize(book.FindPhoneStartingWith(absent));
    const double pass = Seconds(start);
    const auto sorting_from = Clock::now();
    book.SortInBackground();
    // Ends once the sorting thread is done, merges included; the book does
    // not grow meanwhile.
    std::atomic<bool> sorted{false};
    std::thread waiting([&] {
      book.WaitUntilSorted();
      sorted = true;
    });
    double longest = 0;
    std::size_t i = 0;
    while (!sorted) {
      // Half of them begin no number: a pass over what is not sorted yet.
      std::string prefix = PhoneFor(i * 7919 % entries).substr(0, 8);
      if (i++ % 2 != 0) prefix[3] = '8';
      start = Clock::now();
      benchmark::DoNotOptimize(book.FindPhoneStartingWith(prefix));
      longest = std::max(longest, Seconds(start));
    }
    waiting.join();
    sorted_ms = std::max(sorted_ms, Seconds(sorting_from) * 1e3);
    look_ups += i;
    longest_ratio = std::max(longest_ratio, longest / pass);
    longest_ms = std::max(longest_ms, longest * 1e3);
    pass_ms = std::max(pass_ms, pass * 1e3);
    state.SetIterationTime(longest);
  }
  state.counters["longest_ms"] = longest_ms;
  state.counters["pass_ms"] = pass_ms;
  state.counters["longest_per_pass"] = longest_ratio;
  state.counters["look_ups"] = static_cast<double>(look_ups);
  state.counters["sorted_ms"] = sorted_ms;
}

// The desktop's search, as the shell asks it once the service is up: a name
// and digits, which many entries match, and a name no entry holds (a pass
// over the whole book). Each against the same query of a 10-entry book,
// held against one frame at 60 Hz.
void BM_DesktopSearch(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  const auto loaded = [](std::size_t count) {
    auto book = std::make_unique<desktop_search::SearchedBook>();
    WorkingDir in(DataDirs::For(count));
    book->Refresh();
    return book;
  };
  const auto book = loaded(entries);
  const auto small = loaded(10);
  const QStringList queries[] = {{QStringLiteral("Иван"), QStringLiteral("45")},
                                 {QStringLiteral("Никого")}};
  double longest = 0;
  double longest_small = 0;
  for (auto _ : state) {
    double took = 0;
    for (const QStringList& terms : queries) {
      auto start = Clock::now();
      benchmark::DoNotOptimize(book->Find(terms, desktop_search::SearchService::kMostResults));
      const double one = Seconds(start);
      took += one;
      longest = std::max(longest, one);
      start = Clock::now();
      benchmark::DoNotOptimize(small->Find(terms, desktop_search::SearchService::kMostResults));
      longest_small = std::max(longest_small, Seconds(start));
    }
    state.SetIterationTime(took);
  }
  state.counters["longest_ms"] = longest * 1e3;
  state.counters["small_book_ms"] = longest_small * 1e3;
  state.counters["extra_frames"] = (longest - longest_small) * 60;
}

// A search for digits of a number (what the search dialog does for "4567")
// over the whole book, against one memmem pass over the book's bytes for
// the same digits: the least a search that looks at every entry can cost.
void BM_DigitSearch(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  const auto book = SortedBook(entries);
  const phonebook::FoldTable fold = [] {
    phonebook::FoldTable identity{};
    for (int b = 0; b < 256; ++b) identity[b] = static_cast<unsigned char>(b);
    return identity;
  }();
  const phonebook::EntryQuery query("4567", fold);
  const auto records = book->Records();
  const auto* bytes = reinterpret_cast<const char*>(records.data());
  Comparison comparison;
  std::vector<std::uint32_t> found;
  std::size_t passed = 0;
  for (auto _ : state) {
    found.clear();
    auto start = std::chrono::steady_clock::now();
    phonebook::FindEntries(query, records.data(), records.size(), 0, found);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    std::size_t hits = 0;
    for (const char* at = bytes; at != nullptr;) {
      const auto left = static_cast<std::size_t>(bytes + records.size_bytes() - at);
      at = static_cast<const char*>(memmem(at, left, "4567", 4));
      if (at != nullptr) {
        ++hits;
        ++at;
      }
    }
    passed += hits;
    comparison.Add(took,
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.SetIterationTime(took);
  }
  benchmark::DoNotOptimize(passed);
  state.counters["found"] = static_cast<double>(found.size());
  comparison.Report(state, "memmem_");
}

BENCHMARK(BM_LoadPhoneBook)->Apply(BookSizes);
BENCHMARK(BM_SavePhoneBook)->Apply(BookSizes);
// Each round loads the whole book: a few rounds are enough.
BENCHMARK(BM_ExitAfterOneAdd)->Apply(BookSizes)->Iterations(20);
BENCHMARK(BM_FindPhone)->Apply(BookSizes);
BENCHMARK(BM_DesktopSearch)->Apply(BookSizes)->UseManualTime()->Iterations(5);
BENCHMARK(BM_LookUpWhileSorting)->Apply(BookSizes)->UseManualTime()->Iterations(3);
BENCHMARK(BM_DigitSearch)->Apply(BookSizes);

}  // namespace
}  // namespace bench
