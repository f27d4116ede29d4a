#include "phonebook/io_error.h"

#include <cerrno>

namespace phonebook {
namespace {

struct CodeText {
  int code;
  const char* text;
};

constexpr CodeText kMessages[] = {
    {kFileNotFound, "File not found"},
    {3, "Invalid filename"},
    {4, "Too many open files"},
    {kAccessDenied, "File access denied"},
    {kReadBeyondEndOfFile, "Read beyond end of file"},
    {kDiskFull, "Disk full"},
    {106, "Invalid numeric input"},
};

struct ErrnoCode {
  int errno_value;
  int code;
};

constexpr int kGeneralFailure = 31;

constexpr ErrnoCode kErrnoCodes[] = {
    {ENOENT, kFileNotFound},
    {ENOTDIR, 3},
    {ENAMETOOLONG, 3},
    {ELOOP, 3},
    {EMFILE, 4},
    {ENFILE, 4},
    {EACCES, kAccessDenied},
    {EPERM, kAccessDenied},
    {EROFS, kAccessDenied},
    {EISDIR, kAccessDenied},
    {ETXTBSY, kAccessDenied},
    {ENOMEM, kNotEnoughMemory},
    {EINVAL, 87},
    {ENOSPC, 112},
    {EDQUOT, 112},
    {EFBIG, 112},
    {EIO, 1117},
};

}  // namespace

std::string IoErrorMessage(int code) {
  for (const auto& [known, text] : kMessages) {
    if (known == code) return text;
  }
  return "I/O error " + std::to_string(code);
}

int IoErrorCodeFromErrno(int errno_value) {
  for (const auto& [known, code] : kErrnoCodes) {
    if (known == errno_value) return code;
  }
  return kGeneralFailure;
}

}  // namespace phonebook
