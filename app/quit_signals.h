// Ends the program on SIGTERM, SIGINT and SIGHUP (a desktop log-out sends
// them) the way the window's close button does, so nothing is lost.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <stdexcept>

class QSocketNotifier;
class QWidget;

namespace app {

// While an instance lives, each of these signals runs `on_quit`, closes any
// open message box and then the watched window. A signal that comes before
// there is a window to watch is remembered. Only one instance may exist at
// a time; it restores the handlers it found when it goes.
class QuitOnSignals : public QObject {
  Q_OBJECT

 public:
  // Throws std::runtime_error when the signals cannot be watched, and
  // std::logic_error while another instance watches them; nothing is
  // changed then.
  explicit QuitOnSignals(std::function<void()> on_quit = {});
  ~QuitOnSignals() override;

  // Closes `window` on the next signal, or at once if one already came.
  void Watch(QWidget* window);

  // Whether a signal has come.
  bool Requested() const { return requested_; }

 private:
  static void OnSignal(int signal_number);
  void Quit();

  std::function<void()> on_quit_;
  // Watches the loop's end of the signal socket pair; gone before it is
  // closed.
  std::unique_ptr<QSocketNotifier> notifier_;
  QPointer<QWidget> window_;
  bool requested_ = false;
};

}  // namespace app
