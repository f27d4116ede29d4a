// Later starts asking for the window: watched on the event loop, and the
// window brought to the front.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;
class QWidget;

namespace ui {

class FrontRequests : public QObject {
  Q_OBJECT

 public:
  // Answers the knocks waiting at a socket: whether one asked for the
  // window, with the activation token it carried.
  using Answer = std::function<std::optional<std::string>(int socket)>;

  // Watches `sockets` (which must outlive it) and answers what comes with
  // `answer`. Needs the application object.
  FrontRequests(const std::vector<int>& sockets, Answer answer, QObject* parent = nullptr);
  ~FrontRequests() override;

  // Watches one more socket.
  void Watch(int socket);

  // From now on a request brings `window` (when not null) to the front.
  void SetWindow(QWidget* window) { window_ = window; }

 signals:
  // A later start of the same user on the same file asked for the window.
  void FrontRequested();

 private:
  void Answered(int socket);

  Answer answer_;
  std::vector<std::unique_ptr<QSocketNotifier>> notifiers_;
  QPointer<QWidget> window_;
};

}  // namespace ui
