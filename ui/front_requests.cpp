#include "ui/front_requests.h"

#include <QApplication>
#include <QWidget>

namespace ui {

void FrontRequests::Requested(const std::string& token) {
  if (window_) {
    // On Wayland only a token from the start the user just made lets a
    // window take the focus; Qt hands it over at the next activation.
    if (!token.empty()) qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
    // Where the desktop keeps the focus (another workspace, say), the task
    // bar at least shows that the window wants the user.
    QApplication::alert(window_);
  }
  emit FrontRequested();
}

}  // namespace ui
