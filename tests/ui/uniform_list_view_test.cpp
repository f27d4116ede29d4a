// The drop-down list that places its rows by arithmetic: what it shows,
// where, and where the keys take it, on lists short and very long.
#include "ui/uniform_list_view.h"

#include <gtest/gtest.h>

#include <QAbstractListModel>
#include <QApplication>
#include <QScrollBar>
#include <QTest>

namespace ui {
namespace {

// Rows "0", "1", ... without storing any.
class CountingModel : public QAbstractListModel {
 public:
  explicit CountingModel(int rows) : rows_(rows) {}
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    // A valid parent is itself a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : rows_;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole) return {};
    return QString::number(index.row());
  }

 private:
  int rows_;
};

class UniformListViewTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    view_.setModel(&model_);
    // The viewport holds exactly ten rows once the frame on both sides is added; the page steps
    // and the 5, 9 and 10 in the tests rest on that. The model has to be set first, since the
    // height comes from the hint for row 0.
    view_.resize(200, 10 * Height() + view_.frameWidth() * 2);
    view_.show();
    view_.setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
  }

  int Height() { return view_.sizeHintForIndex(model_.index(0, 0)).height(); }
  int Rows() const { return GetParam(); }
  int CurrentRow() { return view_.currentIndex().row(); }
  int FirstShown() { return view_.indexAt(QPoint(1, 1)).row(); }

  // Declared before the view so that it outlives it: members are destroyed in reverse order.
  CountingModel model_{GetParam()};
  UniformListView view_;
};

TEST_P(UniformListViewTest, PlacesEveryShownRowWhereItIsFound) {
  const int height = Height();
  ASSERT_GT(height, 0);
  for (int row = 0; row < 10; ++row) {
    const QRect rect = view_.visualRect(model_.index(row, 0));
    EXPECT_EQ(rect.top(), row * height) << row;
    EXPECT_EQ(rect.height(), height) << row;
    EXPECT_EQ(view_.indexAt(rect.center()).row(), row) << row;
  }
  // Plain integer division would turn -1 into row 0, so a point above the first row needs its own
  // answer.
  EXPECT_FALSE(view_.indexAt(QPoint(1, -1)).isValid());
}

TEST_P(UniformListViewTest, KeysMoveByRowsAndPages) {
  const int last = Rows() - 1;
  view_.setCurrentIndex(model_.index(0, 0));
  // Each step starts from the row the one before it left. A page is ten rows, so PageDown goes
  // from 1 to 11; Up on the first row and Down on the last stay put.
  const struct {
    Qt::Key key;
    int row;
  } steps[] = {
      {Qt::Key_Up, 0},     {Qt::Key_Down, 1},    {Qt::Key_PageDown, 11},      {Qt::Key_PageUp, 1},
      {Qt::Key_End, last}, {Qt::Key_Down, last}, {Qt::Key_PageUp, last - 10}, {Qt::Key_Home, 0},
  };
  for (const auto& step : steps) {
    QTest::keyClick(&view_, step.key);
    EXPECT_EQ(CurrentRow(), step.row) << step.key;
    // The current row is always on screen.
    const QRect rect = view_.visualRect(view_.currentIndex());
    EXPECT_TRUE(view_.viewport()->rect().contains(rect)) << step.key;
    EXPECT_EQ(view_.indexAt(rect.center()), view_.currentIndex()) << step.key;
  }
}

TEST_P(UniformListViewTest, ScrollsARowToWhereItIsAskedFor) {
  const int row = Rows() / 2;
  const QModelIndex index = model_.index(row, 0);
  view_.scrollTo(index, QAbstractItemView::PositionAtTop);
  EXPECT_EQ(FirstShown(), row);
  view_.scrollTo(index, QAbstractItemView::PositionAtBottom);
  // With 50 rows, row 25 at the bottom leaves rows 16 to 25 on screen.
  EXPECT_EQ(FirstShown(), row - 9);
  view_.scrollTo(index, QAbstractItemView::PositionAtCenter);
  // Ten rows have no middle one: five stand above row 25 and four below, so row 20 comes first.
  EXPECT_EQ(FirstShown(), row - 5);
  view_.scrollTo(model_.index(Rows() - 1, 0), QAbstractItemView::EnsureVisible);
  EXPECT_EQ(FirstShown(), Rows() - 10);
  // The scroll bar counts rows, not pixels: with 50 rows it ends at 40, the first row of the last
  // full page.
  EXPECT_EQ(view_.verticalScrollBar()->maximum(), Rows() - 10);
}

TEST_P(UniformListViewTest, ClickSelectsTheRowUnderThePointer) {
  view_.scrollTo(model_.index(Rows() - 10, 0), QAbstractItemView::PositionAtTop);
  const QRect third = view_.visualRect(model_.index(Rows() - 8, 0));
  QTest::mouseClick(view_.viewport(), Qt::LeftButton, Qt::NoModifier, third.center());
  EXPECT_EQ(CurrentRow(), Rows() - 8);
  EXPECT_TRUE(view_.selectionModel()->isSelected(model_.index(Rows() - 8, 0)));
}

// Both lengths must meet the same expectations. Fewer than 19 rows could not: of 18, row 9 cannot
// reach the top, as scrolling ends at 8.
INSTANTIATE_TEST_SUITE_P(Lengths, UniformListViewTest, ::testing::Values(50, 10'000'000),
                         [](const auto& info) { return "Rows" + std::to_string(info.param); });

}  // namespace
}  // namespace ui
