// Ends the program on SIGTERM, SIGINT and SIGHUP (a desktop log-out sends
// them) the way the window's close button does, so nothing is lost.
#pragma once

#include <QObject>

class QSocketNotifier;
class QWidget;

namespace ui {

// While an instance lives, each of these signals closes any open message
// box and then `window`. Only one instance may exist at a time.
class QuitOnSignals : public QObject {
  Q_OBJECT

 public:
  explicit QuitOnSignals(QWidget* window);
  ~QuitOnSignals() override;

 private:
  static void OnSignal(int signal_number);
  void CloseWindow();

  QWidget* window_;
  QSocketNotifier* notifier_;
};

}  // namespace ui
