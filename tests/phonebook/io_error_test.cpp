/*
 * Checks that an IoError keeps its code and words a message from it, and that errno values turn
 * into the expected codes.
 */
#include "phonebook/io_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace phonebook {
namespace {

// Codes without a text of their own get their number in a general message. That holds for 0 and
// also for 103, though it lies between two codes that have a text.
TEST(IoErrorTest, MessageFollowsTheCode) {
  const struct {
    int code;
    const char* message;
  } cases[] = {
      {2, "File not found"},          {3, "Invalid filename"},          {4, "Too many open files"},
      {5, "File access denied"},      {100, "Read beyond end of file"}, {101, "Disk full"},
      {106, "Invalid numeric input"}, {103, "I/O error 103"},           {0, "I/O error 0"},
      {1117, "I/O error 1117"},
  };
  for (const auto& c : cases) {
    const IoError error(c.code);
    EXPECT_EQ(error.Code(), c.code);
    // Compares the characters; EXPECT_EQ would compare the two pointers.
    EXPECT_STREQ(error.what(), c.message) << c.code;
  }
}

TEST(IoErrorTest, SystemErrorsMapToTheirCodes) {
  const struct {
    int errno_value;
    int code;
  } cases[] = {
      {ENOENT, 2},  {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {ELOOP, 3},    {EMFILE, 4},
      {ENFILE, 4},  {EACCES, 5},  {EPERM, 5},        {EROFS, 5},    {EISDIR, 5},
      {ETXTBSY, 5}, {ENOMEM, 8},  {EINVAL, 87},      {ENOSPC, 112}, {EDQUOT, 112},
      {EFBIG, 112}, {EIO, 1117},  {EXDEV, 31},       {EBUSY, 31},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IoErrorCodeFromErrno(c.errno_value), c.code) << "errno " << c.errno_value;
  }
}

}  // namespace
}  // namespace phonebook
