// Where a box goes so that the window it is about stays in sight.
#pragma once

#include <QPoint>
#include <QSize>
#include <optional>

class QWidget;

namespace ui {

// The room left between a box and the window it stays clear of.
inline constexpr int kGapToTheWindow = 8;

// Where a box of `size` (without its frame) goes so that it covers none of
// `window`: below it, else above it, else to its right or left, within the
// screen; nothing where there is no room, or the window is not shown.
std::optional<QPoint> BesideTheWindow(QSize size, const QWidget& window);

// Moves `box`, at its size now, there, where there is such a place; leaves
// it to the window manager otherwise.
void PlaceBesideTheWindow(QWidget& box, const QWidget& window);

}  // namespace ui
