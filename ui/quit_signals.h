// Ends the program on SIGTERM, SIGINT and SIGHUP (a desktop log-out sends
// them) the way the window's close button does, so nothing is lost.
#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace ui {

// While an instance lives, each of these signals closes any open message
// box and then the watched window. A signal that comes before there is a
// window to watch is remembered. Only one instance may exist at a time.
class QuitOnSignals : public QObject {
  Q_OBJECT

 public:
  QuitOnSignals();
  ~QuitOnSignals() override;

  // Closes `window` on the next signal, or at once if one already came.
  void Watch(QWidget* window);

  // Whether a signal has come.
  bool Requested() const { return requested_; }

 private:
  static void OnSignal(int signal_number);
  void Quit();

  QPointer<QWidget> window_;
  bool requested_ = false;
};

}  // namespace ui
