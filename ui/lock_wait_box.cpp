/*
 * Words the wait for a locked file and leaves it to the current boxes, whose answer, false when
 * the wait was given up, is passed back.
 */
#include "ui/lock_wait_box.h"

#include <QCoreApplication>

#include "reports/data_file_reports.h"

namespace ui {

bool LockWaitBox::Wait(const phonebook::LockHolder& holder, const std::function<bool()>& try_lock) {
  return boxes_->WaitFor(
      QCoreApplication::translate("ui::LockWaitBox",
                                  "%1. Запись будет сделана, как только файл освободится; "
                                  "«Не ждать» оставит её только в списке окна до выхода.")
          .arg(reports::BusyText(holder)),
      try_lock);
}

}  // namespace ui
