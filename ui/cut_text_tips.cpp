/*
 * Decides at each tooltip request, from the cell's current font and width, whether its text needs
 * a tip.
 */
#include "ui/cut_text_tips.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QToolTip>

#include "reports/outside_text.h"

namespace ui {

bool CutTextTips::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                            const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip) {
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  }
  const QString text = index.data().toString();
  // A text 90 wide fits a cell of 102, but counts as cut at 101.
  if (option.fontMetrics.horizontalAdvance(text) + kCellPadding > option.rect.width()) {
    QToolTip::showText(event->globalPos(), reports::ForGuessingWidget(text), view);
  } else {
    // Takes down a tip still showing for another cell.
    QToolTip::hideText();
  }
  return true;
}

}  // namespace ui
