// A sync with nothing new of a book the address book already holds whole
// (the state file and the server agree), by the book's size: the window's
// background sync, as the longest turn of its event loop against the same
// sync of a 10-entry book; and `--sync` on the command line against
// `--export` of the same book, time and peak memory. The server is a
// small one of the bench's own that answers every listing with "no
// change", so that only the program's own work is measured.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "phonebook/data_file.h"
#include "sync/background_sync.h"
#include "sync/remembered.h"
#include "sync/sync_state.h"

namespace bench {
namespace {

// The bench's address book, for the lifetime of the object.
class NoChangeServer {
 public:
  NoChangeServer() {
    int out[2];
    if (pipe(out) != 0) std::exit(1);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      execlp("python3", "python3", PHONEBOOK_SOURCE_DIR "/bench/no_change_server.py", nullptr);
      _exit(127);
    }
    close(out[1]);
    char line[32] = {};
    const ssize_t n = read(out[0], line, sizeof line - 1);
    close(out[0]);
    port_ = n > 0 ? std::atoi(line) : 0;
  }
  ~NoChangeServer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  QUrl Url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/alice/book/").arg(port_)); }
  bool Up() const { return port_ > 0; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The user's files of a sync (its settings, its state, ~/.netrc) in a
// folder of the bench's own, for the lifetime of the object.
class SyncHome {
 public:
  SyncHome() : home_(MakeTempDir("phonebook-sync-home")) {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home_ / ".local/state").c_str(), 1);
    std::ofstream(home_ / ".netrc") << "machine 127.0.0.1 login alice password secret\n";
    std::filesystem::permissions(
        home_ / ".netrc", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  ~SyncHome() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    std::filesystem::remove_all(home_);
  }

 private:
  std::filesystem::path home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// In the working directory, whose data file holds `entries` entries: the
// address book at `url` remembered for it, and a state that knows a card
// for each entry's number, as a sync that sent them all leaves it.
void RememberSynced(const QUrl& url, std::size_t entries) {
  carddav::RememberTarget({url, QStringLiteral("alice"), {}, {}}, QStringLiteral("alice"));
  carddav::SyncState state{url.toString(), QStringLiteral("http://bench/token"), {}, {}};
  for (std::size_t i = 0; i < entries; ++i) {
    const std::string stored = PhoneFor(i);
    state.cards.Set(QStringLiteral("/alice/book/%1.vcf").arg(i),
                    {QStringLiteral("\"%1\"").arg(i), {QString::fromLatin1(stored)}, false});
  }
  if (carddav::SaveSyncState(state)) std::exit(1);
}

// Gives the memory this process has freed back to the system: a child it
// forks starts with this process's resident memory as its own peak.
void GiveBackFreedMemory() { malloc_trim(0); }

// One background sync of the book in the working directory, in this
// process's event loop: the longest turn of the loop, in seconds. Started
// once the book is sorted, or, as the window starts it, while it is.
double BackgroundSyncWorstTurn(bool sorted = true) {
  phonebook::TPhoneBook book;
  phonebook::DataFile file(book);
  file.LoadPhoneBook();
  book.SortInBackground();
  if (sorted) book.WaitUntilSorted();
  carddav::BackgroundSync sync(file, book, [] { return true; });
  bool finished = false;
  QObject::connect(&sync, &carddav::BackgroundSync::Finished,
                   [&finished](const exchange::Outcome&, bool) { finished = true; });
  sync.SyncRemembered();
  double worst = 0;
  while (!finished) {
    const auto turn = Clock::now();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    worst = std::max(worst, Seconds(turn));
  }
  return worst;
}

struct Run {
  double seconds = 0;
  double peak_mb = 0;
};

// The program with `argument`, in the working directory, its output
// thrown away.
Run Program(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), PHONEBOOK_PROGRAM);
  arguments.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    execv(PHONEBOOK_PROGRAM, const_cast<char* const*>(arguments.data()));
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  wait4(child, &status, 0, &usage);
  return {Seconds(start), static_cast<double>(usage.ru_maxrss) / 1024};
}

void BM_NoChangeSync(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  NoChangeServer server;
  if (!server.Up()) {
    state.SkipWithError("the bench's address book did not start (python3)");
    for (auto _ : state) {
    }
    return;
  }
  SyncHome home;
  double reference = 0;
  {
    WorkingDir in(DataDirs::For(10));
    RememberSynced(server.Url(), 10);
    for (int i = 0; i < 5; ++i) reference = std::max(reference, BackgroundSyncWorstTurn());
  }
  WorkingDir in(DataDirs::For(entries));
  RememberSynced(server.Url(), entries);
  GiveBackFreedMemory();
  double worst = 0;
  double worst_while_sorting = 0;
  Run sync, exported;
  double csv_seconds = 0;
  for (auto _ : state) {
    worst = std::max(worst, BackgroundSyncWorstTurn());
    worst_while_sorting = std::max(worst_while_sorting, BackgroundSyncWorstTurn(/*sorted=*/false));
    GiveBackFreedMemory();
    const Run once = Program({"--sync"});
    const Run out = Program({"--export=out.vcf"});
    // The least a program that reads the whole book and writes a line an
    // entry can take: the CSV export to standard output.
    const Run csv = Program({"--export", "-", "--format", "csv"});
    sync.seconds += once.seconds;
    exported.seconds += out.seconds;
    csv_seconds += csv.seconds;
    sync.peak_mb = std::max(sync.peak_mb, once.peak_mb);
    exported.peak_mb = std::max(exported.peak_mb, out.peak_mb);
    state.SetIterationTime(once.seconds);
  }
  std::filesystem::remove("out.vcf");
  const double n = static_cast<double>(state.iterations());
  const double data_mb = static_cast<double>(entries * phonebook::kRecordSize) / (1 << 20);
  state.counters["window_worst_turn_ms"] = worst * 1e3;
  state.counters["window_worst_turn_while_sorting_ms"] = worst_while_sorting * 1e3;
  state.counters["reference_worst_turn_ms"] = reference * 1e3;
  state.counters["sync_s"] = sync.seconds / n;
  state.counters["export_s"] = exported.seconds / n;
  state.counters["sync_to_export"] = sync.seconds / exported.seconds;
  state.counters["csv_export_s"] = csv_seconds / n;
  state.counters["sync_to_csv_export"] = sync.seconds / csv_seconds;
  state.counters["sync_MB"] = sync.peak_mb;
  state.counters["data_MB"] = data_mb;
  state.counters["sync_to_data"] = sync.peak_mb / data_mb;
}

BENCHMARK(BM_NoChangeSync)->Apply(BookSizes)->Iterations(2);

}  // namespace
}  // namespace bench
