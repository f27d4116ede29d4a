/*
 * Gives a list view its geometry by arithmetic: a row's top is its distance from the first shown
 * row times one shared height. The vertical scroll bar's value is that first row's number, so
 * painting, hit testing, selection and scrolling all take their position from it. The height is
 * measured on first use and kept until doItemsLayout clears it. updateGeometries fits the bar's
 * range to the row count and the viewport, which keeps the last page full.
 */
#include "ui/uniform_list_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <limits>

namespace ui {

UniformListView::UniformListView(QWidget* parent) : QListView(parent) {
  setUniformItemSizes(true);
  setVerticalScrollMode(ScrollPerItem);
  // Rows are exactly as wide as the viewport, so there is nothing to scroll sideways.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

int UniformListView::Rows() const { return model() ? model()->rowCount(rootIndex()) : 0; }

int UniformListView::RowHeight() const {
  if (row_height_ == 0) {
    // The font's height stands in when there are no rows or the hint has no height. The floor of 1
    // keeps the divisions by this value defined.
    const int measured = Rows() > 0 ? sizeHintForIndex(IndexOfRow(0)).height() : 0;
    row_height_ = std::max(1, measured > 0 ? measured : fontMetrics().height());
  }
  return row_height_;
}

int UniformListView::FirstShownRow() const { return verticalScrollBar()->value(); }

// A 100 px viewport with 30 px rows gives 3; the cut-off fourth row is not counted, so code that
// must cover it adds one.
int UniformListView::RowsShown() const { return std::max(1, viewport()->height() / RowHeight()); }

QModelIndex UniformListView::IndexOfRow(int row) const {
  // A row past the end goes on to the model, so callers bound it first.
  if (!model() || row < 0) return {};
  return model()->index(row, modelColumn(), rootIndex());
}

QRect UniformListView::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.parent() != rootIndex() || index.column() != modelColumn()) {
    return {};
  }
  const int height = RowHeight();
  // A row too far away for a coordinate in int stands at the far end of it.
  constexpr long long kFar = std::numeric_limits<int>::max() / 2;
  // Widened before multiplying: 200,000,000 rows of 20 px come to 4,000,000,000, too much for a
  // 32-bit int.
  const long long top = static_cast<long long>(index.row() - FirstShownRow()) * height;
  return {0, static_cast<int>(std::clamp(top, -kFar, kFar)), viewport()->width(), height};
}

QModelIndex UniformListView::indexAt(const QPoint& point) const {
  // Negative y has to be refused before the division, which rounds toward zero: -5 / 20 would hit
  // the first shown row.
  if (point.y() < 0 || point.x() < 0 || point.x() >= viewport()->width()) return {};
  const long long row = FirstShownRow() + static_cast<long long>(point.y() / RowHeight());
  return row < Rows() ? IndexOfRow(static_cast<int>(row)) : QModelIndex();
}

void UniformListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid()) return;
  const int row = index.row();
  const int shown = RowsShown();
  int first = FirstShownRow();
  switch (hint) {
    case PositionAtTop:
      first = row;
      break;
    case PositionAtBottom:
      first = row - shown + 1;
      break;
    case PositionAtCenter:
      first = row - shown / 2;
      break;
    case EnsureVisible:
      if (row < first) first = row;
      if (row >= first + shown) first = row - shown + 1;
      break;
  }
  // The bar clamps to its range: row 1 at the bottom of 5 shown asks for -3 and gets 0.
  verticalScrollBar()->setValue(first);
}

void UniformListView::doItemsLayout() {
  // QListView's own layout would place every row; here a row's place is
  // known from its number.
  row_height_ = 0;
  // The height is cleared before this call because the base class updates the geometries, which
  // measures it again.
  QAbstractItemView::doItemsLayout();
}

QModelIndex UniformListView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
  const int rows = Rows();
  if (rows == 0) return {};
  const QModelIndex current = currentIndex();
  // With no current row, -1 makes MoveDown land on row 0.
  const int row = current.isValid() ? current.row() : -1;
  int next = row;
  switch (action) {
    case MoveUp:
    case MovePrevious:
      next = row - 1;
      break;
    case MoveDown:
    case MoveNext:
      next = row + 1;
      break;
    case MovePageUp:
      next = row - RowsShown();
      break;
    case MovePageDown:
      next = row + RowsShown();
      break;
    case MoveHome:
      next = 0;
      break;
    case MoveEnd:
      next = rows - 1;
      break;
    case MoveLeft:
    case MoveRight:
      return current;
  }
  return IndexOfRow(std::clamp(next, 0, rows - 1));
}

int UniformListView::horizontalOffset() const { return 0; }

int UniformListView::verticalOffset() const { return FirstShownRow() * RowHeight(); }

void UniformListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) {
  if (!selectionModel()) return;
  // A drag up or left can give a rectangle with negative size.
  const QRect area = rect.normalized();
  const int rows = Rows();
  if (rows == 0) return;
  const int height = RowHeight();
  // With row 10 first and 20 px rows, y from 30 to 70 selects rows 11 to 13.
  const int first = std::clamp(FirstShownRow() + area.top() / height, 0, rows - 1);
  const int last = std::clamp(FirstShownRow() + area.bottom() / height, 0, rows - 1);
  selectionModel()->select(QItemSelection(IndexOfRow(first), IndexOfRow(last)), flags);
}

QRegion UniformListView::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  const int first = FirstShownRow();
  const int last = first + RowsShown();
  for (const QItemSelectionRange& range : selection) {
    if (range.parent() != rootIndex()) continue;
    const int top = std::max(range.top(), first);
    const int bottom = std::min(range.bottom(), last);
    if (top > bottom) continue;
    // The range is already cut to the shown rows, so two rectangles span it however long it is.
    region += visualRect(IndexOfRow(top)).united(visualRect(IndexOfRow(bottom)));
  }
  return region;
}

void UniformListView::updateGeometries() {
  const int shown = RowsShown();
  QScrollBar* bar = verticalScrollBar();
  bar->setRange(0, std::max(0, Rows() - shown));
  bar->setPageStep(shown);
  bar->setSingleStep(1);
  horizontalScrollBar()->setRange(0, 0);
  // QListView's version is passed over, as it would set the bars from its own layout.
  QAbstractItemView::updateGeometries();
}

// The deltas count rows, not pixels, so the picture is redrawn instead of shifted.
void UniformListView::scrollContentsBy(int, int) { viewport()->update(); }

void UniformListView::resizeEvent(QResizeEvent* event) {
  QAbstractItemView::resizeEvent(event);
  updateGeometries();
}

void UniformListView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const int rows = Rows();
  const int first = FirstShownRow();
  // Includes the partly visible row at the bottom; an empty model gives -1 and the loop never
  // runs.
  const int last = std::min(rows - 1, first + RowsShown());
  const QModelIndex current = currentIndex();
  // Worked out afresh at each paint, so the highlight follows the pointer when rows scroll beneath
  // it.
  const QModelIndex hover =
      viewport()->underMouse() ? indexAt(viewport()->mapFromGlobal(QCursor::pos())) : QModelIndex();
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  // Each row starts again from this state, or one row's selection or focus would carry over to the
  // next.
  const QStyle::State base = option.state;
  for (int row = first; row <= last; ++row) {
    const QModelIndex index = IndexOfRow(row);
    option.rect = visualRect(index);
    if (!event->region().intersects(option.rect)) continue;
    option.state = base;
    if (selectionModel() && selectionModel()->isSelected(index)) {
      option.state |= QStyle::State_Selected;
    }
    if (index == current && hasFocus()) option.state |= QStyle::State_HasFocus;
    if (index == hover) option.state |= QStyle::State_MouseOver;
    if (!(model()->flags(index) & Qt::ItemIsEnabled)) option.state &= ~QStyle::State_Enabled;
    itemDelegateForIndex(index)->paint(&painter, option, index);
  }
}

}  // namespace ui
