#include "ui/find_dialog.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "exchange/entry_text.h"
#include "exchange/search_terms.h"
#include "exchange/text_codec.h"
#include "exchange/written_number.h"
#include "ui/background_search.h"
#include "ui/cut_text_tips.h"
#include "ui/found_entries_model.h"
#include "ui/phone_actions.h"
#include "ui/placement.h"
#include "ui_FindDialog.h"

namespace ui {

namespace {

// The dialog's texts, through tr() (their source language is Russian).
const char kShow[] = QT_TRANSLATE_NOOP("ui::FindDialog", "Показать");
const char kClose[] = QT_TRANSLATE_NOOP("ui::FindDialog", "Закрыть");
const char kFoundCount[] = QT_TRANSLATE_NOOP("ui::FindDialog", "Найдено: %1");
const char kStillSearching[] = QT_TRANSLATE_NOOP("ui::FindDialog", "Найдено: %1 — поиск…");
// More found than the table shows: the count, and how many it shows.
const char kFoundMore[] = QT_TRANSLATE_NOOP("ui::FindDialog", "Найдено: %1, показаны первые %2");
const char kStillSearchingMore[] =
    QT_TRANSLATE_NOOP("ui::FindDialog", "Найдено: %1, показаны первые %2 — поиск…");

// The columns: the entry's fields, in their order.
constexpr int ColumnOf(exchange::EntryField field) { return static_cast<int>(field); }
constexpr int kPhone = ColumnOf(exchange::EntryField::kNumber);
constexpr int kMobile = ColumnOf(exchange::EntryField::kMobile);
constexpr int kFirstName = ColumnOf(exchange::EntryField::kFirstName);
constexpr int kPatronymic = ColumnOf(exchange::EntryField::kPatronymic);
constexpr int kSurname = ColumnOf(exchange::EntryField::kSurname);
constexpr int kAddress = ColumnOf(exchange::EntryField::kAddress);
constexpr int kColumns = exchange::kEntryFields;

}  // namespace

FindDialog::FindDialog(const phonebook::TPhoneBook& book, std::size_t entries,
                       Remembered& remembered, QWidget* parent, QRect keep_in_sight)
    : QDialog(parent),
      form_(std::make_unique<Ui::FindDialog>()),
      model_(new FoundEntriesModel(book, this)),
      search_(new BackgroundSearch(book, entries, exchange::Windows1251Folding(), this)),
      remembered_(remembered) {
  form_->setupUi(this);
  text_ = form_->FindText;
  results_ = form_->FoundEntries;
  count_ = form_->FoundCount;
  // The window's own font: a dialog is a window of its own and would take
  // the desktop's.
  if (parent != nullptr) setFont(parent->font());
  text_->installEventFilter(this);

  results_->setModel(model_);
  results_->setItemDelegate(new CutTextTips(results_));
  // Every row as high as the first: nothing measures the rows one by one.
  results_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  results_->setWordWrap(false);
  // Rows of one text line; every column as wide as what it can hold (the
  // number, the flag's caption, 20 letters of a name, 50 of an address), so
  // that no column is measured over its rows.
  const QFontMetrics metrics = results_->fontMetrics();
  const auto letters = [&](std::size_t count) {
    // A letter of middling width in the names and addresses of the book.
    return metrics.horizontalAdvance(QString(static_cast<qsizetype>(count), u'н')) + kCellPadding;
  };
  results_->verticalHeader()->setDefaultSectionSize(metrics.height() + kCellPadding / 2);
  results_->setColumnWidth(kPhone,
                           metrics.horizontalAdvance(exchange::EveryPosition(u'0')) + kCellPadding);
  results_->setColumnWidth(
      kMobile, metrics.horizontalAdvance(exchange::EntryCaptions().at(kMobile)) + kCellPadding);
  for (const int column : {kFirstName, kPatronymic, kSurname}) {
    results_->setColumnWidth(column, letters(phonebook::kNameCapacity));
  }
  results_->setColumnWidth(kAddress, letters(phonebook::kAddressCapacity));
  if (remembered_.column_widths.size() == kColumns) {
    for (int column = 0; column < kColumns; ++column) {
      results_->setColumnWidth(column, remembered_.column_widths.at(column));
    }
  }
  results_->installEventFilter(this);

  show_ = form_->Buttons->addButton(tr(kShow), QDialogButtonBox::AcceptRole);
  show_->setObjectName(QStringLiteral("ShowButton"));
  show_->setDefault(true);
  QPushButton* close = form_->Buttons->addButton(tr(kClose), QDialogButtonBox::RejectRole);
  close->setObjectName(QStringLiteral("CloseButton"));

  int columns_width = 0;
  for (int column = 0; column < kColumns; ++column) columns_width += results_->columnWidth(column);
  const QMargins margins = layout()->contentsMargins();
  constexpr int kDefaultHeight = 360;
  chrome_width_ = 2 * results_->frameWidth() + results_->verticalScrollBar()->sizeHint().width() +
                  margins.left() + margins.right();
  resize(columns_width + chrome_width_, kDefaultHeight);
  if (remembered_.size.isValid()) resize(remembered_.size);
  PlaceBesideTheWindow(keep_in_sight);

  constexpr int kPendingMilliseconds = 50;
  pending_timer_.setSingleShot(true);
  pending_timer_.setInterval(kPendingMilliseconds);
  connect(&pending_timer_, &QTimer::timeout, this, &FindDialog::ShowPending);
  connect(text_, &QLineEdit::textChanged, this, &FindDialog::OnTextChanged);
  connect(search_, &BackgroundSearch::Found, this, &FindDialog::OnFound);
  connect(show_, &QPushButton::clicked, this, &FindDialog::ShowChosen);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(results_, &QTableView::doubleClicked, this, &FindDialog::ShowChosen);
  // A row's number dialled or copied from its context menu.
  auto* dial = new QAction(tr("Позвонить"), results_);
  dial->setObjectName(QStringLiteral("DialRow"));
  auto* copy = new QAction(tr("Копировать номер"), results_);
  copy->setObjectName(QStringLiteral("CopyRowNumber"));
  results_->addActions({dial, copy});
  results_->setContextMenuPolicy(Qt::ActionsContextMenu);
  const auto row_number = [this]() -> QString {
    const auto row = HighlightedRow();
    return row ? model_->index(*row, kPhone).data().toString() : QString();
  };
  const auto update = [this, dial, copy, row_number] {
    const QString number = row_number();
    dial->setEnabled(TelLinkOf(number).has_value() && HasTelHandler());
    copy->setEnabled(CopyFormOf(number).has_value());
  };
  connect(results_->selectionModel(), &QItemSelectionModel::selectionChanged, this, update);
  update();
  connect(dial, &QAction::triggered, this, [row_number] {
    if (const auto link = TelLinkOf(row_number())) QDesktopServices::openUrl(QUrl(*link));
  });
  connect(copy, &QAction::triggered, this, [row_number] {
    if (const auto written = CopyFormOf(row_number())) {
      QGuiApplication::clipboard()->setText(*written);
    }
  });
  // The last query of the run, selected so that typing replaces it.
  text_->setText(remembered_.query);
  text_->selectAll();
  UpdateCount();
  text_->setFocus();
}

FindDialog::~FindDialog() {
  remembered_.query = text_->text();
  remembered_.size = size();
  remembered_.column_widths.clear();
  for (int column = 0; column < kColumns; ++column) {
    remembered_.column_widths.push_back(results_->columnWidth(column));
  }
}

void FindDialog::PlaceBesideTheWindow(const QRect& keep_in_sight) {
  const QWidget* window = parentWidget();
  if (window == nullptr || window->screen() == nullptr) return;
  // Beside the window, so that the entry it shows stays in sight: to its
  // right or left, else below or above it, narrowed or lowered to the room
  // there if need be; where none has room enough, below the picker, over
  // the rest of the window. Never larger than the screen.
  const QRect screen = window->screen()->availableGeometry();
  const QRect beside = window->frameGeometry();
  // The dialog's own title bar and borders, as the window's are (the size
  // is without them), and at least a title bar's, where the window manager
  // has not told the window's yet.
  const int title = style()->pixelMetric(QStyle::PM_TitleBarHeight);
  const QSize decorations = (beside.size() - window->size()).expandedTo(QSize(16, title + 24));
  const QSize most = (screen.size() - decorations).expandedTo(minimumSizeHint());
  QSize wanted = size().boundedTo(most);
  // Narrower than this, the text columns are no use.
  const int narrowest = std::min(wanted.width(), std::max(minimumSizeHint().width(), 480));
  const int shortest = std::min(wanted.height(), std::max(minimumSizeHint().height(), 240));
  const int room_right = screen.right() - beside.right() - kGapToTheWindow - decorations.width();
  const int room_left = beside.left() - screen.left() - kGapToTheWindow - decorations.width();
  const int room_below = screen.bottom() - beside.bottom() - kGapToTheWindow - decorations.height();
  const int room_above = beside.top() - screen.top() - kGapToTheWindow - decorations.height();
  const int top =
      std::clamp(beside.top(), screen.top(),
                 std::max(screen.top(), screen.bottom() - wanted.height() - decorations.height()));
  const int left =
      std::clamp(beside.left(), screen.left(),
                 std::max(screen.left(), screen.right() - wanted.width() - decorations.width()));
  const auto place = [&](QSize size, QPoint at) {
    resize(size);
    FitColumnsTo(size.width());
    move(at);
  };
  if (room_right >= narrowest || room_left >= narrowest) {
    const bool right = room_right >= std::min(wanted.width(), room_left);
    const int width = std::min(wanted.width(), right ? room_right : room_left);
    place({width, wanted.height()},
          {right ? beside.right() + kGapToTheWindow
                 : beside.left() - kGapToTheWindow - width - decorations.width(),
           top});
    return;
  }
  if (room_below >= shortest || room_above >= shortest) {
    const bool below = room_below >= std::min(wanted.height(), room_above);
    const int height = std::min(wanted.height(), below ? room_below : room_above);
    place({wanted.width(), height},
          {left, below ? beside.bottom() + kGapToTheWindow
                       : beside.top() - kGapToTheWindow - height - decorations.height()});
    return;
  }
  // A small screen: over the window, but below its picker.
  const int under =
      keep_in_sight.isValid() ? keep_in_sight.bottom() + kGapToTheWindow : beside.top();
  const int from = std::clamp(under, screen.top(), screen.bottom() - shortest);
  place({wanted.width(), std::min(wanted.height(), screen.bottom() - from - decorations.height())},
        {left, from});
}

void FindDialog::FitColumnsTo(int width) {
  int text_width = 0;
  for (int column = kFirstName; column < kColumns; ++column) {
    text_width += results_->columnWidth(column);
  }
  const int fixed = results_->columnWidth(kPhone) + results_->columnWidth(kMobile);
  const int room = width - chrome_width_ - fixed;
  if (room <= 0 || text_width <= 0 || room >= text_width) return;
  const double scale = static_cast<double>(room) / text_width;
  for (int column = kFirstName; column < kColumns; ++column) {
    results_->setColumnWidth(column,
                             std::max(1, static_cast<int>(results_->columnWidth(column) * scale)));
  }
}

bool FindDialog::eventFilter(QObject* watched, QEvent* event) {
  // A wider or narrower table shares the difference among the text
  // columns by their widths.
  if (watched == results_ && event->type() == QEvent::Resize) {
    const auto* resize = static_cast<QResizeEvent*>(event);
    const int before = resize->oldSize().width();
    const int after = resize->size().width();
    if (before > 0 && after > 0 && before != after) {
      int text_width = 0;
      for (int column = kFirstName; column < kColumns; ++column) {
        text_width += results_->columnWidth(column);
      }
      const int fixed = results_->columnWidth(kPhone) + results_->columnWidth(kMobile);
      const double scale =
          static_cast<double>(std::max(1, text_width + after - before)) / std::max(1, text_width);
      if (before > fixed && after > fixed) {
        for (int column = kFirstName; column < kColumns; ++column) {
          results_->setColumnWidth(
              column, std::max(1, static_cast<int>(results_->columnWidth(column) * scale)));
        }
      }
    }
  }
  // The highlight moves with the arrow and page keys while the text field
  // keeps the focus.
  if (watched == text_ && event->type() == QEvent::KeyPress && model_->rowCount() > 0) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    const int page = std::max(1, results_->viewport()->height() / results_->rowHeight(0) - 1);
    const int row = HighlightedRow().value_or(-1);
    std::optional<int> next;
    if (key == Qt::Key_Up) next = row - 1;
    if (key == Qt::Key_Down) next = row + 1;
    if (key == Qt::Key_PageUp) next = row - page;
    if (key == Qt::Key_PageDown) next = row + page;
    if (next) {
      Highlight(std::clamp(*next, 0, model_->rowCount() - 1));
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void FindDialog::OnTextChanged(const QString& text) {
  pending_timer_.stop();
  phonebook::SearchTerms terms = exchange::SearchTermsOf(text);
  const phonebook::EntryQuery wanted(terms, exchange::Windows1251Folding());
  std::optional<FoundEntriesModel::Entries> within;
  if (finished_query_ && wanted.Narrows(*finished_query_)) {
    within = model_->Take();
  } else {
    model_->Clear();
  }
  finished_query_.reset();
  if (wanted.Empty()) {
    // Nothing to look for: an empty search ends at once.
    terms = {};
    within = FoundEntriesModel::Entries();
  }
  current_query_ = terms;
  searching_ = true;
  current_search_ = search_->Start(std::move(terms), std::move(within));
  UpdateCount();
}

void FindDialog::OnFound(quint64 search, const std::vector<std::uint32_t>& found, bool done) {
  if (search != current_search_) return;
  model_->Hold(found);
  // Ended before its rows are shown, so that the count they show is final.
  if (done) {
    searching_ = false;
    finished_query_.emplace(current_query_, exchange::Windows1251Folding());
  }
  // The first rows go on the screen at once; the rest in a few larger
  // steps, since every step costs the table a pass over all its rows.
  if (model_->rowCount() == 0 || done) {
    ShowPending();
  } else if (!pending_timer_.isActive()) {
    pending_timer_.start();
  }
}

void FindDialog::ShowPending() {
  pending_timer_.stop();
  const bool first_rows = model_->rowCount() == 0;
  model_->ShowHeld();
  if (first_rows && model_->rowCount() > 0) Highlight(0);
  UpdateCount();
}

void FindDialog::UpdateCount() {
  // "Найдено: N" alone is the final count: from the keystroke until then
  // the count says the search goes on.
  const bool still = searching_;
  const int shown = model_->rowCount();
  const QString count =
      shown < FoundEntriesModel::kMostRows
          ? tr(still ? kStillSearching : kFoundCount).arg(shown)
          : tr(still ? kStillSearchingMore : kFoundMore)
                .arg(QString::number(model_->Found().size()), QString::number(shown));
  show_->setEnabled(model_->rowCount() > 0);
  if (count == count_->text()) return;
  count_->setText(count);
  // Screen readers hear the count change, as a live label's.
  QAccessibleEvent changed(count_, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&changed);
}

void FindDialog::ShowChosen() {
  const std::optional<int> row = HighlightedRow();
  if (!row) return;
  chosen_ = model_->Found()[static_cast<std::size_t>(*row)];
  accept();
}

void FindDialog::Highlight(int row) {
  // Selected, not made current: while the search field has the focus, a
  // current cell would tell screen readers it had the focus too.
  const QModelIndex index = model_->index(row, 0);
  results_->selectionModel()->select(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  results_->scrollTo(index);
}

std::optional<int> FindDialog::HighlightedRow() const {
  const QModelIndexList rows = results_->selectionModel()->selectedRows();
  if (!rows.isEmpty()) return rows.front().row();
  return std::nullopt;
}

}  // namespace ui
