/*
 * Finds a spot on the window's screen where a box, frame included, leaves the window uncovered,
 * and moves the box there.
 */
#include "ui/placement.h"

#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace ui {

std::optional<QPoint> BesideTheWindow(QSize size, const QWidget& window) {
  if (window.screen() == nullptr || !window.isVisible()) return std::nullopt;
  const QRect screen = window.screen()->availableGeometry();
  const QRect beside = window.frameGeometry();
  // The box's frame, as the window's is.
  const QSize decorations = beside.size() - window.size();
  const QSize framed = size + decorations;
  // std::clamp needs its upper bound no lower than its lower one, which std::max ensures for a box
  // wider than the screen.
  const int centred = std::clamp(beside.center().x() - framed.width() / 2, screen.left(),
                                 std::max(screen.left(), screen.right() + 1 - framed.width()));
  const int level = std::clamp(beside.top(), screen.top(),
                               std::max(screen.top(), screen.bottom() + 1 - framed.height()));
  // QRect's bottom is its last row inside: a window from 100, 200 high, ends at 299, so the box
  // below starts at 308.
  const QPoint tries[] = {
      {centred, beside.bottom() + 1 + kGapToTheWindow},
      {centred, beside.top() - kGapToTheWindow - framed.height()},
      {beside.right() + 1 + kGapToTheWindow, level},
      {beside.left() - kGapToTheWindow - framed.width(), level},
  };
  for (const QPoint& at : tries) {
    if (screen.contains(QRect(at, framed))) return at;
  }
  return std::nullopt;
}

void PlaceBesideTheWindow(QWidget& box, const QWidget& window) {
  // The size has to be settled before a place is sought for it.
  box.adjustSize();
  if (const auto at = BesideTheWindow(box.size(), window)) box.move(*at);
}

}  // namespace ui
