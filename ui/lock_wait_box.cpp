#include "ui/lock_wait_box.h"

#include <QCoreApplication>

namespace ui {

bool LockWaitBox::Wait(const phonebook::LockHolder& holder, const std::function<bool()>& try_lock) {
  const QString busy = QString::fromUtf8(phonebook::DataFileBusy(holder).what());
  return boxes_->WaitFor(
      QCoreApplication::translate("ui::LockWaitBox",
                                  "%1. Запись будет сделана, как только файл освободится; "
                                  "«Не ждать» оставит её только в списке окна до выхода.")
          .arg(busy),
      try_lock);
}

}  // namespace ui
