// The code of the I/O error an action raises, for tests of failures.
#pragma once

#include <functional>
#include <string>

#include "phonebook/io_error.h"

namespace phonebook::testing {

// 0 when `action` raises no IoError.
inline int IoErrorCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const IoError& error) {
    return error.Code();
  }
  return 0;
}

// The message of the IoError `action` raises; empty when it raises none.
inline std::string IoErrorMessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const IoError& error) {
    return error.what();
  }
  return {};
}

}  // namespace phonebook::testing
