// Loads arbitrary bytes as the data file and saves them back, through an
// in-memory file system. Whatever the bytes, the load reads whole records
// only, never reads outside them, and the save either leaves the file
// exactly as it was or only cuts off a short tail that can begin an entry. Built with libFuzzer
// (make fuzz), and as a plain program that replays the seed corpus in the tests.
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "phonebook/data_file.h"

namespace {

using phonebook::FileSystem;
using phonebook::kDataFileName;

class MemoryFileSystem : public FileSystem {
 public:
  explicit MemoryFileSystem(std::string_view content) : content_(content) {}

  int Open(const std::string& path, int flags, mode_t) override {
    if (flags & O_DIRECTORY) return kDirectoryFd;
    if (path != kDataFileName) return Fail(ENOENT);
    offset_ = 0;
    return kDataFd;
  }
  int Fstat(int, struct stat* st) override { return Stat(kDataFileName, st); }
  int Stat(const std::string& path, struct stat* st) override {
    if (path != kDataFileName) return Fail(ENOENT);
    *st = {};
    st->st_mode = S_IFREG | 0644;
    st->st_size = static_cast<off_t>(content_.size());
    return 0;
  }
  int Lstat(const std::string& path, struct stat* st) override { return Stat(path, st); }
  ssize_t Read(int fd, void* buf, std::size_t count) override {
    if (fd != kDataFd) return Fail(EBADF);
    // Short reads, as a pipe or a network file system may give.
    const std::size_t n = std::min({count, content_.size() - offset_, kMaxRead});
    std::memcpy(buf, content_.data() + offset_, n);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t Pread(int fd, void* buf, std::size_t count, off_t offset) override {
    if (fd != kDataFd) return Fail(EBADF);
    const auto at = std::min(static_cast<std::size_t>(offset), content_.size());
    const std::size_t n = std::min({count, content_.size() - at, kMaxRead});
    std::memcpy(buf, content_.data() + at, n);
    return static_cast<ssize_t>(n);
  }
  ssize_t Write(int fd, const void* buf, std::size_t count) override {
    if (fd != kDataFd) return Fail(EBADF);
    content_.append(static_cast<const char*>(buf), count);
    return static_cast<ssize_t>(count);
  }
  int LockForWriting(int) override { return 0; }
  int TryLockForWriting(int) override { return 0; }
  // No writer appends beside the fuzzer: the second look needs no pause.
  void Pause(std::chrono::milliseconds) override {}
  int Ftruncate(int fd, off_t length) override {
    if (fd != kDataFd) return Fail(EBADF);
    content_.resize(static_cast<std::size_t>(length));
    return 0;
  }
  int Fsync(int) override { return 0; }
  int Fdatasync(int) override { return 0; }
  int Close(int) override { return 0; }

  const std::string& content() const { return content_; }

 private:
  static constexpr int kDataFd = 3, kDirectoryFd = 5;
  static constexpr std::size_t kMaxRead = 4000;

  static int Fail(int error) {
    errno = error;
    return -1;
  }

  std::string content_;
  std::size_t offset_ = 0;
};

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  MemoryFileSystem fs(bytes);
  phonebook::TPhoneBook book;
  phonebook::DataFile file(book, fs);
  file.LoadPhoneBook();

  const std::size_t whole = size / phonebook::kRecordSize;
  Check(book.Count() == whole, "one entry per whole record");
  for (std::size_t i = 0; i < book.Count(); ++i) {
    const auto& entry = book.At(i);
    Check(entry.Phone.Value().size() <= phonebook::kPhoneCapacity, "phone within its slot");
    Check(entry.Address.Value().size() <= phonebook::kAddressCapacity, "address within its slot");
    const auto found = book.FindPhone(entry.Phone.Value());
    Check(found && *found <= i && book.At(*found).Phone.Value() == entry.Phone.Value(),
          "every stored number is found, at its first entry");
    const auto begins = book.FindPhoneStartingWith(entry.Phone.Value().substr(0, 3));
    Check(begins && *begins <= i, "every number's beginning is found no later than it");
  }

  const bool refused = file.Refusal().has_value();
  file.SavePhoneBook();
  if (refused) {
    Check(fs.content() == bytes, "a refused file keeps every byte");
  } else {
    Check(fs.content() == bytes.substr(0, whole * phonebook::kRecordSize),
          "the save keeps the whole records and cuts only a beginning of one");
  }
  return 0;
}
