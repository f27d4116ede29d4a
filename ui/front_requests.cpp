#include "ui/front_requests.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <utility>

namespace ui {

FrontRequests::FrontRequests(const std::vector<int>& sockets, Answer answer, QObject* parent)
    : QObject(parent), answer_(std::move(answer)) {
  for (const int socket : sockets) Watch(socket);
}

FrontRequests::~FrontRequests() = default;

void FrontRequests::Watch(int socket) {
  auto notifier = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
  connect(notifier.get(), &QSocketNotifier::activated, this, [this, socket] { Answered(socket); });
  notifiers_.push_back(std::move(notifier));
}

void FrontRequests::Answered(int socket) {
  const std::optional<std::string> token = answer_(socket);
  if (!token) return;
  if (window_) {
    // On Wayland only a token from the start the user just made lets a
    // window take the focus; Qt hands it over at the next activation.
    if (!token->empty()) qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(*token));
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
