// A file descriptor owned by one object: closed when it goes, moved but
// never copied.
#pragma once

#include <unistd.h>

#include <utility>

namespace phonebook {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes `fd`; a negative one holds nothing.
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  bool Valid() const { return fd_ >= 0; }
  int Get() const { return fd_; }

  // Closes what it holds, if anything.
  void Reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

}  // namespace phonebook
