// Tooltips for a view's cells whose text the cell cuts.
#pragma once

#include <QStyledItemDelegate>

namespace ui {

// Shows a cell's whole text as its tooltip where the cell cuts it.
class CutTextTips : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
};

}  // namespace ui
