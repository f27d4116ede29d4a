// Start-up of the real program to its window on the screen, and its peak
// memory, with an empty phone book and with a large one; also with a
// screen reader's accessibility bus listening. Needs an X server (make
// bench runs the benchmarks under Xvfb).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench_data.h"
#include "phonebook/data_file.h"

namespace bench {
namespace {

// The targets: start-up within the empty book's and two fastest reads of
// the file; peak memory within the empty book's and 1.2 times the data.
constexpr double kMaxStartupReadFactor = 2.0;
constexpr double kMaxMemoryRecordFactor = 1.2;
// With the "Поиск" dialog used: its results may take a little more.
constexpr double kMaxSearchedMemoryRecordFactor = 1.25;

struct Run {
  double startup_seconds;
  double peak_rss_mb;
};

bool WindowVisible(pid_t pid) {
  const std::string command =
      "xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command.c_str(), "r"), pclose);
  char line[64];
  return out && std::fgets(line, sizeof line, out.get()) != nullptr;
}

// A session bus with the accessibility bus on it, as a desktop session
// with a screen reader has, started once; its address, or empty when it
// cannot be had.
const std::string& AccessibilityBus() {
  static const std::string address = [] {
    std::string bus;
    std::unique_ptr<FILE, int (*)(FILE*)> out(
        popen("dbus-daemon --session --fork --print-address=1 2>/dev/null", "r"), pclose);
    char line[512];
    if (!out || std::fgets(line, sizeof line, out.get()) == nullptr) return bus;
    bus = line;
    while (!bus.empty() && bus.back() == '\n') bus.pop_back();
    const std::string launcher = "DBUS_SESSION_BUS_ADDRESS='" + bus +
                                 "' /usr/libexec/at-spi-bus-launcher --launch-immediately "
                                 ">/dev/null 2>&1 &";
    if (std::system(launcher.c_str()) != 0) return std::string();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return bus;
  }();
  return address;
}

// Starts the program in `dir`, waits for its window to be on the screen,
// then ends it as a desktop log-out would.
Run StartProgram(const std::filesystem::path& dir, bool accessible, bool search) {
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (accessible) {
      setenv("DBUS_SESSION_BUS_ADDRESS", AccessibilityBus().c_str(), 1);
      setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    }
    execl(PHONEBOOK_PROGRAM, PHONEBOOK_PROGRAM, static_cast<char*>(nullptr));
    _exit(127);
  }
  while (!WindowVisible(child)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double startup = std::chrono::duration<double>(Clock::now() - start).count();
  if (search) {
    // Ctrl+F and one letter, which nearly every entry holds; the search
    // ends well within the wait.
    const std::string keys = "xdotool search --onlyvisible --pid " + std::to_string(child) +
                             " --name . windowfocus --sync key ctrl+f sleep 0.3 type 'и'";
    if (std::system(keys.c_str()) != 0) std::fprintf(stderr, "xdotool could not type\n");
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  kill(child, SIGTERM);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  return {startup, static_cast<double>(usage.ru_maxrss) * 1024 / 1e6};
}

// Made only after the program has run: a child forked while this process
// held the buffer would count it in its own peak memory.
double FastestReadSeconds(const std::filesystem::path& dir, std::size_t entries) {
  WorkingDir in(dir);
  std::vector<char> resident(entries * phonebook::kRecordSize, 1);
  return FastestRead(resident);
}

// A read into fresh huge-page memory, as the program's load makes it, in a
// process of its own as the program's is: memory a process has just given
// back is had again far faster than memory it never had, which a start-up
// never has.
double FreshReadSeconds(const std::filesystem::path& dir, std::size_t entries) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 0;
  const pid_t child = fork();
  if (child == 0) {
    WorkingDir in(dir);
    const double seconds = FreshRead(entries * phonebook::kRecordSize);
    _exit(write(pipe_fds[1], &seconds, sizeof seconds) == sizeof seconds ? 0 : 1);
  }
  close(pipe_fds[1]);
  double seconds = 0;
  if (read(pipe_fds[0], &seconds, sizeof seconds) != sizeof seconds) seconds = 0;
  close(pipe_fds[0]);
  waitpid(child, nullptr, 0);
  return seconds;
}

// Arguments: the large book's entries, 1 to start with accessibility, and
// 1 to search for a letter in the "Поиск" dialog before the end.
void BM_StartUp(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  const bool accessible = state.range(1) != 0;
  const bool search = state.range(2) != 0;
  const char* missing = std::getenv("DISPLAY") == nullptr
                            ? "needs an X server: run it under xvfb-run"
                        : accessible && AccessibilityBus().empty() ? "no accessibility bus here"
                                                                   : nullptr;
  if (missing != nullptr) {
    state.SkipWithError(missing);
    for (auto _ : state) {
    }
    return;
  }
  const auto& empty_dir = DataDirs::For(0);
  const auto& large_dir = DataDirs::For(entries);
  Run empty{}, large{};
  double read = 0;
  // The best of the runs for the comparison with a fresh read: a shared
  // virtual machine's memory makes single runs vary by a factor of three.
  double best_empty = 1e9, best_large = 1e9, best_fresh_read = 1e9;
  for (auto _ : state) {
    const Run e = StartProgram(empty_dir, accessible, search);
    // The fresh read right before the large book's start, so that both come
    // after a process that has just given back as much memory (the one
    // before, or the read itself): on a virtual machine, memory the system
    // had lately is far faster to have again.
    best_fresh_read = std::min(best_fresh_read, FreshReadSeconds(large_dir, entries));
    const Run l = StartProgram(large_dir, accessible, search);
    read += FastestReadSeconds(large_dir, entries);
    best_empty = std::min(best_empty, e.startup_seconds);
    best_large = std::min(best_large, l.startup_seconds);
    empty.startup_seconds += e.startup_seconds;
    large.startup_seconds += l.startup_seconds;
    empty.peak_rss_mb = std::max(empty.peak_rss_mb, e.peak_rss_mb);
    large.peak_rss_mb = std::max(large.peak_rss_mb, l.peak_rss_mb);
    state.SetIterationTime(l.startup_seconds);
  }
  const auto n = static_cast<double>(state.iterations());
  const double empty_ms = empty.startup_seconds * 1e3 / n;
  const double large_ms = large.startup_seconds * 1e3 / n;
  const double read_ms = read * 1e3 / n;
  const double records_mb = static_cast<double>(entries * phonebook::kRecordSize) / 1e6;
  state.counters["empty_ms"] = empty_ms;
  state.counters["read_ms"] = read_ms;
  state.counters["startup_ratio"] = large_ms / (empty_ms + kMaxStartupReadFactor * read_ms);
  // The start-up's extra over the empty book's against two reads into
  // fresh memory in a fresh process, each the best of the runs.
  state.counters["best_empty_ms"] = best_empty * 1e3;
  state.counters["best_large_ms"] = best_large * 1e3;
  state.counters["fresh_read_ms"] = best_fresh_read * 1e3;
  state.counters["extra_ratio"] =
      (best_large - best_empty) / (kMaxStartupReadFactor * best_fresh_read);
  state.counters["empty_rss_MB"] = empty.peak_rss_mb;
  state.counters["large_rss_MB"] = large.peak_rss_mb;
  state.counters["memory_ratio"] =
      large.peak_rss_mb /
      (empty.peak_rss_mb +
       (search ? kMaxSearchedMemoryRecordFactor : kMaxMemoryRecordFactor) * records_mb);
}

void StartUpCases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"entries", "accessible", "searched"});
  for (const std::int64_t entries : {1'000'000, 10'000'000}) {
    if (static_cast<std::size_t>(entries) <= LargestBook()) b->Args({entries, 0, 0});
  }
  b->Args({1'000'000, 1, 0});
  b->Args({1'000'000, 0, 1});
  b->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_StartUp)->Apply(StartUpCases);

}  // namespace
}  // namespace bench
