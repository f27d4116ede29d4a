// The window's wait for a data file that another program has locked.
#pragma once

#include <functional>

#include "phonebook/data_file.h"
#include "ui/message_boxes.h"

namespace ui {

// Waits in a box that names the program holding the lock and lets the user
// stop waiting; the window goes on working meanwhile.
class LockWaitBox : public phonebook::LockWait {
 public:
  explicit LockWaitBox(MessageBoxes& boxes) : boxes_(&boxes) {}

  // From now on the wait is shown in `boxes`, which must outlive its use.
  void ShowIn(MessageBoxes& boxes) { boxes_ = &boxes; }

  bool Wait(const phonebook::LockHolder& holder, const std::function<bool()>& try_lock) override;

 private:
  MessageBoxes* boxes_;
};

}  // namespace ui
