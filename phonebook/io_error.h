// The error a failed data file operation raises.
#pragma once

#include <stdexcept>
#include <string>

namespace phonebook {

// Codes the program raises by name; the system's others come through
// IoErrorCodeFromErrno.
inline constexpr int kFileNotFound = 2;
inline constexpr int kAccessDenied = 5;
inline constexpr int kNotEnoughMemory = 8;
inline constexpr int kReadBeyondEndOfFile = 100;
inline constexpr int kDiskFull = 101;

// The standard text for an I/O error code, e.g. "File not found" for 2 and
// "I/O error 31" for a code without a text of its own.
std::string IoErrorMessage(int code);

// The system error code (in the numbering users of this program know from
// its reports, 2 = file not found, 5 = access denied, ...) for a POSIX errno.
int IoErrorCodeFromErrno(int errno_value);

class IoError : public std::runtime_error {
 public:
  explicit IoError(int code) : std::runtime_error(IoErrorMessage(code)), code_(code) {}
  // An error of the program's own, with its own text (UTF-8).
  IoError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}

  static IoError FromErrno(int errno_value) { return IoError(IoErrorCodeFromErrno(errno_value)); }

  int Code() const { return code_; }

 private:
  int code_;
};

}  // namespace phonebook
