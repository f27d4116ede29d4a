// Later starts asking for the window: the window brought to the front.
#pragma once

#include <QObject>
#include <QPointer>
#include <string>

class QWidget;

namespace ui {

class FrontRequests : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // From now on a request brings `window` (when not null) to the front.
  void SetWindow(QWidget* window) { window_ = window; }

  // A later start of the same user on the same file asked for the window,
  // with the activation token it was given (empty when none).
  void Requested(const std::string& token);

 signals:
  void FrontRequested();

 private:
  QPointer<QWidget> window_;
};

}  // namespace ui
