// Export and import of a million entries through the real program's
// command line, beside abook's --convert of the same vCard or CSV file in
// the same run; and the export's peak memory at ten million entries
// against a million's; and the import's cost beyond the load at each book
// size against an empty book's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "exchange/contacts.h"
#include "phonebook/data_file.h"

namespace bench {
namespace {

struct Run {
  double seconds;
  double peak_mb;
};

// Runs `argv` in `dir` with its output to /dev/null; its time and peak
// resident memory.
Run RunIn(const std::filesystem::path& dir, const std::vector<std::string>& argv) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("HOME", dir.c_str(), 1);  // abook keeps its settings there
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          static_cast<double>(usage.ru_maxrss) * 1024 / 1e6};
}

bool HaveAbook() { return std::system("command -v abook >/dev/null 2>&1") == 0; }

// Argument 0: vCard, 1: CSV. The export of a million entries against
// abook's conversion of that file into its own, and the import of the file
// into an empty folder against abook's conversion of the file out of its
// own format.
void BM_ExchangeBesideAbook(benchmark::State& state) {
  if (!HaveAbook()) {
    state.SkipWithError("abook is not installed (make bench installs it with the test tools)");
    for (auto _ : state) {
    }
    return;
  }
  const bool vcard = state.range(0) == 0;
  const std::string ext = vcard ? "vcf" : "csv";
  const std::string format = vcard ? "vcard" : "csv";
  const std::filesystem::path book = DataDirs::For(1'000'000);
  const std::filesystem::path scratch = MakeTempDir("phonebook-exchange");
  const std::string file = (scratch / ("all." + ext)).string();
  Run ours_out{}, ours_in{}, abook_in{}, abook_out{};
  for (auto _ : state) {
    const Run out = RunIn(book, {PHONEBOOK_PROGRAM, "--export", file});
    // abook reads the file into its own format, and writes it out again.
    const std::string own = (scratch / "book.abook").string();
    const Run abook_read = RunIn(scratch, {"abook", "--convert", "--informat", format, "--infile",
                                           file, "--outformat", "abook", "--outfile", own});
    const Run abook_write = RunIn(
        scratch, {"abook", "--convert", "--informat", "abook", "--infile", own, "--outformat",
                  vcard ? "vcard" : "csv", "--outfile", (scratch / ("abook." + ext)).string()});
    const std::filesystem::path into = scratch / "import";
    std::filesystem::remove_all(into);
    std::filesystem::create_directory(into);
    const Run in = RunIn(into, {PHONEBOOK_PROGRAM, "--import", file});
    ours_out.seconds += out.seconds;
    ours_in.seconds += in.seconds;
    abook_in.seconds += abook_read.seconds;
    abook_out.seconds += abook_write.seconds;
    ours_out.peak_mb = std::max(ours_out.peak_mb, out.peak_mb);
    ours_in.peak_mb = std::max(ours_in.peak_mb, in.peak_mb);
    abook_in.peak_mb = std::max(abook_in.peak_mb, abook_read.peak_mb);
    abook_out.peak_mb = std::max(abook_out.peak_mb, abook_write.peak_mb);
    state.SetIterationTime(out.seconds + in.seconds);
  }
  std::filesystem::remove_all(scratch);
  const double n = static_cast<double>(state.iterations());
  state.counters["export_s"] = ours_out.seconds / n;
  state.counters["abook_write_s"] = abook_out.seconds / n;
  state.counters["export_ratio"] = ours_out.seconds / abook_out.seconds;
  state.counters["export_MB"] = ours_out.peak_mb;
  state.counters["abook_write_MB"] = abook_out.peak_mb;
  state.counters["import_s"] = ours_in.seconds / n;
  state.counters["abook_read_s"] = abook_in.seconds / n;
  state.counters["import_ratio"] = ours_in.seconds / abook_in.seconds;
  state.counters["import_MB"] = ours_in.peak_mb;
  state.counters["abook_read_MB"] = abook_in.peak_mb;
}

BENCHMARK(BM_ExchangeBesideAbook)
    ->ArgName("csv")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The export's peak memory at the largest book against a million entries':
// the export reads the book from the file a slice at a time, so nothing of
// it grows with the book.
void BM_ExportMemory(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  const std::filesystem::path scratch = MakeTempDir("phonebook-export");
  Run run{};
  for (auto _ : state) {
    run = RunIn(DataDirs::For(entries),
                {PHONEBOOK_PROGRAM, "--export", (scratch / "all.vcf").string()});
    state.SetIterationTime(run.seconds);
  }
  std::filesystem::remove_all(scratch);
  state.counters["peak_MB"] = run.peak_mb;
}

void ExportSizes(benchmark::internal::Benchmark* b) {
  // A million and the largest book; the largest alone where it is smaller.
  const std::size_t smaller = std::min<std::size_t>(1'000'000, LargestBook());
  b->Arg(static_cast<std::int64_t>(smaller));
  if (LargestBook() > smaller) b->Arg(static_cast<std::int64_t>(LargestBook()));
  b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ExportMemory)->Apply(ExportSizes);

// Writes `count` vCards of numbers no bench book holds (+7 8.., where the
// books' are +7 9..) to `path`.
void WriteNewCards(const std::filesystem::path& path, std::size_t count) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  for (std::size_t i = 0; i < count; ++i) {
    std::fprintf(out,
                 "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Petrov;Petr;;;\r\n"
                 "TEL:+7 8%02zu %03zu-%02zu-%02zu\r\nEND:VCARD\r\n",
                 i % 100, i / 100 % 1000, i / 100000 % 100, i % 97);
  }
  std::fclose(out);
}

// The import of 100 000 new cards beyond the load of the book (the same
// import of one card), against the same beyond an empty book's: an
// admission whose cost does not grow with the book keeps the ratio near 1.
// The best of the rounds, each import's from the kernel's page zeroing.
void BM_ImportIntoBook(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  const std::filesystem::path scratch = MakeTempDir("phonebook-import");
  const std::filesystem::path many = scratch / "new.vcf";
  const std::filesystem::path one = scratch / "one.vcf";
  WriteNewCards(many, 100'000);
  WriteNewCards(one, 1);
  const auto best_import = [](const std::filesystem::path& dir, std::size_t count,
                              const std::filesystem::path& cards, double& best) {
    const double seconds = RunIn(dir, {PHONEBOOK_PROGRAM, "--import", cards.string()}).seconds;
    best = std::min(best, seconds);
    // Back to the book as it was.
    std::filesystem::resize_file(dir / phonebook::kDataFileName, count * phonebook::kRecordSize);
  };
  const std::filesystem::path& empty = DataDirs::For(0);
  const std::filesystem::path& dir = DataDirs::For(entries);
  double book_many = 1e9, book_one = 1e9, empty_many = 1e9, empty_one = 1e9;
  for (auto _ : state) {
    best_import(dir, entries, one, book_one);
    best_import(dir, entries, many, book_many);
    best_import(empty, 0, one, empty_one);
    best_import(empty, 0, many, empty_many);
    state.SetIterationTime(book_many);
  }
  std::filesystem::remove_all(scratch);
  state.counters["beyond_load_ms"] = (book_many - book_one) * 1e3;
  state.counters["empty_beyond_load_ms"] = (empty_many - empty_one) * 1e3;
  state.counters["ratio"] = (book_many - book_one) / (empty_many - empty_one);
}

BENCHMARK(BM_ImportIntoBook)->Apply(BookSizes)->Iterations(3);

// The import's own work in this process, timed alone: 100 000 new cards
// read and planned against the book, whose look-ups are sorted, and added
// to its data file in one write, against the same into an empty book. The
// program's figure above is a difference of two runs that each load the
// book, and swings with the load's time at ten million entries.
void BM_AdmitIntoBook(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  const std::filesystem::path scratch = MakeTempDir("phonebook-admit");
  WriteNewCards(scratch / "new.vcf", 100'000);
  QFile file_of_cards(QString::fromStdString((scratch / "new.vcf").string()));
  const QByteArray cards = file_of_cards.open(QIODevice::ReadOnly) ? file_of_cards.readAll() : "";
  const auto admit = [&cards](const std::filesystem::path& dir, std::size_t count) {
    WorkingDir in(dir);
    double seconds = 0;
    {
      phonebook::TPhoneBook book;
      phonebook::DataFile file(book);
      file.LoadPhoneBook();
      book.SortInBackground();
      book.WaitUntilSorted();
      const auto start = Clock::now();
      exchange::ImportPlanner planner(book);
      std::vector<exchange::ReadProblem> problems;
      planner.TakeAll(cards, problems);
      file.AddEntries(planner.Finish().entries);
      seconds = Seconds(start);
    }
    // Back to the book as it was.
    std::filesystem::resize_file(phonebook::kDataFileName, count * phonebook::kRecordSize);
    return seconds;
  };
  double book = 1e9, empty = 1e9;
  for (auto _ : state) {
    book = std::min(book, admit(DataDirs::For(entries), entries));
    empty = std::min(empty, admit(DataDirs::For(0), 0));
    state.SetIterationTime(book);
  }
  std::filesystem::remove_all(scratch);
  state.counters["book_ms"] = book * 1e3;
  state.counters["empty_ms"] = empty * 1e3;
  state.counters["ratio"] = book / empty;
}

BENCHMARK(BM_AdmitIntoBook)->Apply(BookSizes)->Iterations(3);

}  // namespace
}  // namespace bench
