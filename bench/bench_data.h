// Phone books of a given size with varied content, for the benchmarks.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "phonebook/book_storage.h"
#include "phonebook/data_file.h"
#include "phonebook/full_number.h"
#include "phonebook/phone_book.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// The seconds since `start`.
inline double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The largest phone book measured: PHONEBOOK_BENCH_LARGEST entries, ten
// million unless that says otherwise (its file is 1.3 GB).
inline std::size_t LargestBook() {
  const char* largest = std::getenv("PHONEBOOK_BENCH_LARGEST");
  return largest != nullptr ? std::strtoull(largest, nullptr, 10) : 10'000'000;
}

// The phone book sizes every figure is taken at, timed by the benchmark.
inline void BookSizes(benchmark::internal::Benchmark* b) {
  for (const std::size_t entries : {10'000, 100'000, 1'000'000, 10'000'000}) {
    if (entries <= LargestBook()) b->Arg(static_cast<std::int64_t>(entries));
  }
  b->UseManualTime()->Unit(benchmark::kMillisecond);
}

// A distinct stored number for each index below ten million.
inline std::string PhoneFor(std::size_t i) {
  char phone[32];
  std::snprintf(phone, sizeof phone, "8-(9%02zu)-%03zu-%02zu-", i % 100, (i / 10000) % 1000,
                (i / 100) % 100);
  return phone;
}

inline void FillBook(phonebook::TPhoneBook& book, std::size_t entries) {
  // First names, patronymics and surnames in Windows-1251, of varied length.
  static const char* const kNames[] = {"\xC8\xE2\xE0\xED", "\xCF\xB8\xF2\xF0", "\xC0\xED\xED\xE0",
                                       "\xC5\xEA\xE0\xF2\xE5\xF0\xE8\xED\xE0",
                                       "\xC0\xEB\xE5\xEA\xF1\xE0\xED\xE4\xF0"};
  for (std::size_t i = 0; i < entries; ++i) {
    // Every digit typed, as the window and the import store a number.
    const char last[] = {static_cast<char>('0' + i % 10), static_cast<char>('0' + i / 10 % 10), 0};
    const std::string number = PhoneFor(i) + last;
    const std::string patronymic = std::string(kNames[(i / 5) % 5]) + "\xEE\xE2\xE8\xF7";
    const std::string surname = std::string(kNames[(i / 25) % 5]) + "\xEE\xE2";
    const std::string address = "\xF3\xEB. \xCB\xE5\xED\xE8\xED\xE0, " + std::to_string(i % 997) +
                                ", \xEA\xE2. " + std::to_string(i % 89);
    book.Append(phonebook::MakeEntry({.number = number,
                                      .mobile = i % 3 != 0,
                                      .first_name = kNames[i % 5],
                                      .patronymic = patronymic,
                                      .surname = surname,
                                      .address = address}));
  }
}

// Reads the data file's first `bytes` bytes into `buffer`.
inline void PlainRead(char* buffer, std::size_t bytes) {
  const int fd = ::open(phonebook::kDataFileName, O_RDONLY | O_CLOEXEC);
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = ::read(fd, buffer + done, bytes - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  benchmark::DoNotOptimize(buffer);
}

// The same read into memory that is there already: the fastest a read of
// these bytes can be, a copy out of the page cache.
inline double FastestRead(std::vector<char>& resident) {
  const auto start = std::chrono::steady_clock::now();
  PlainRead(resident.data(), resident.size());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same read into a fresh buffer from new char[], whose pages fault in
// as the read fills them.
inline double NewBufferRead(std::size_t bytes) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<char[]> buffer(new char[bytes]);
  PlainRead(buffer.get(), bytes);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same read into fresh memory of the kind the phone book's storage is
// (large blocks from the kernel, marked for huge pages): the fastest a load
// into memory it has yet to fault in can be.
inline double FreshRead(std::size_t bytes) {
  const auto start = std::chrono::steady_clock::now();
  void* block = phonebook::AllocateBookBlock(bytes);
  PlainRead(static_cast<char*>(block), bytes);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  phonebook::FreeBookBlock(block, bytes);
  return seconds;
}

// A new empty directory in the system's temporary one; ends the benchmarks
// when none can be made.
inline std::filesystem::path MakeTempDir(const std::string& stem) {
  std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

// Directories holding a data file of a given number of entries, made on
// first use and removed when the benchmarks end.
class DataDirs {
 public:
  ~DataDirs() {
    std::error_code ignored;
    for (const auto& [entries, dir] : dirs_) std::filesystem::remove_all(dir, ignored);
  }

  static const std::filesystem::path& For(std::size_t entries) {
    static DataDirs dirs;
    auto& dir = dirs.dirs_[entries];
    if (dir.empty()) {
      dir = MakeTempDir("phonebook-bench");
      const auto previous = std::filesystem::current_path();
      std::filesystem::current_path(dir);
      phonebook::TPhoneBook book;
      FillBook(book, entries);
      phonebook::DataFile(book).SavePhoneBook();
      std::filesystem::current_path(previous);
    }
    return dir;
  }

 private:
  std::map<std::size_t, std::filesystem::path> dirs_;
};

// Moves into a directory for the lifetime of the object.
class WorkingDir {
 public:
  explicit WorkingDir(const std::filesystem::path& dir)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDir() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

}  // namespace bench
