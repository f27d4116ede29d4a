// A combo box's drop-down list for any number of rows.
#pragma once

#include <QListView>

namespace ui {

// A list whose rows all have the height of its first: where a row stands
// is arithmetic, so opening, scrolling, paging and painting cost the same
// for ten rows and for ten million. (QListView lays out every row first.)
// Scrolls by whole rows. Screen readers see it as the list it is.
class UniformListView : public QListView {
  Q_OBJECT

 public:
  explicit UniformListView(QWidget* parent = nullptr);

  QRect visualRect(const QModelIndex& index) const override;
  QModelIndex indexAt(const QPoint& point) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  void doItemsLayout() override;

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int Rows() const;
  int RowHeight() const;
  int FirstShownRow() const;
  // Rows that fit the viewport whole, at least one.
  int RowsShown() const;
  QModelIndex IndexOfRow(int row) const;

  mutable int row_height_ = 0;  // 0: not measured since the last layout
};

}  // namespace ui
