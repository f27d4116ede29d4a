// Tooltips for a view's cells whose text the cell cuts.
#pragma once

#include <QStyledItemDelegate>

namespace ui {

// The room a table cell takes beside its text (the style's margins): a
// column made for a text is that much wider, and a text is cut where it
// and this exceed the cell.
inline constexpr int kCellPadding = 12;

// Shows a cell's whole text as its tooltip where the cell cuts it.
class CutTextTips : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
};

}  // namespace ui
