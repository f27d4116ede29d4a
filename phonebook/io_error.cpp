#include "phonebook/io_error.h"

#include <cerrno>

namespace phonebook {
namespace {

struct CodeText {
  int code;
  const char* text;
};

// The texts of this program's error reports, in English and word for word
// as its users know them from its boxes: they name the failure, and a user
// who searches for one finds it by these words.
constexpr CodeText kMessages[] = {
    {kFileNotFound, "File not found"},
    {kInvalidFilename, "Invalid filename"},
    {kTooManyOpenFiles, "Too many open files"},
    {kAccessDenied, "File access denied"},
    {kReadBeyondEndOfFile, "Read beyond end of file"},
    {kDiskFull, "Disk full"},
    {kInvalidNumericInput, "Invalid numeric input"},
};

struct ErrnoCode {
  int errno_value;
  int code;
};

constexpr ErrnoCode kErrnoCodes[] = {
    {ENOENT, kFileNotFound},     {ENOTDIR, kInvalidFilename}, {ENAMETOOLONG, kInvalidFilename},
    {ELOOP, kInvalidFilename},   {EMFILE, kTooManyOpenFiles}, {ENFILE, kTooManyOpenFiles},
    {EACCES, kAccessDenied},     {EPERM, kAccessDenied},      {EROFS, kAccessDenied},
    {EISDIR, kAccessDenied},     {ETXTBSY, kAccessDenied},    {ENOMEM, kNotEnoughMemory},
    {EINVAL, kInvalidParameter}, {ENOSPC, kNoRoomOnDisk},     {EDQUOT, kNoRoomOnDisk},
    {EFBIG, kNoRoomOnDisk},      {EIO, kDeviceError},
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
