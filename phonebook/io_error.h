// The error a failed data file operation raises.
#pragma once

#include <stdexcept>
#include <string>

namespace phonebook {

// The codes of the errors a file operation reports, in the numbering this
// program's reports have always used (its users know "I/O error 112" for a
// full disk), so they are never renumbered; the program raises the first
// five itself, and the system's errors come through IoErrorCodeFromErrno.
inline constexpr int kFileNotFound = 2;
inline constexpr int kAccessDenied = 5;
inline constexpr int kNotEnoughMemory = 8;
inline constexpr int kReadBeyondEndOfFile = 100;
inline constexpr int kDiskFull = 101;
inline constexpr int kInvalidFilename = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kGeneralFailure = 31;
inline constexpr int kLockViolation = 33;  // another program holds a lock on the file
inline constexpr int kInvalidParameter = 87;
inline constexpr int kInvalidNumericInput = 106;
inline constexpr int kNoRoomOnDisk = 112;  // a full disk, a quota, a file-size limit
inline constexpr int kDeviceError = 1117;  // the disk failed a read, write or flush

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
