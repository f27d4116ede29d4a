#include "ui/find_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "exchange/contacts.h"
#include "exchange/text_codec.h"
#include "exchange/written_number.h"

namespace ui {
namespace {

const QString kTitle = QStringLiteral("Поиск");
const QString kFindLabel = QStringLiteral("Найти:");
const QString kShow = QStringLiteral("Показать");
const QString kClose = QStringLiteral("Закрыть");
const QString kFoundCount = QStringLiteral("Найдено: %1");

// The columns, in the order of the window's fields and their captions.
enum Column { kPhone, kMobile, kFirstName, kPatronymic, kSurname, kAddress, kColumns };

// Entries looked at between two checks for a newer search, and between two
// hand-overs of what was found: small enough that a keystroke is answered
// within a frame, large enough that the checks cost nothing.
constexpr std::size_t kSlice = 32 * 1024;

}  // namespace

FoundEntriesModel::FoundEntriesModel(const phonebook::TPhoneBook& book, QObject* parent)
    : QAbstractTableModel(parent), book_(book) {}

int FoundEntriesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

int FoundEntriesModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant FoundEntriesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole || index.row() >= rowCount()) return {};
  const phonebook::TPhoneRecord& entry = book_.At(found_[static_cast<std::size_t>(index.row())]);
  switch (index.column()) {
    case kPhone:
      return exchange::FromWindows1251(entry.Phone.Value());
    case kMobile:
      return exchange::MobileText(entry.IsMobile());
    case kFirstName:
      return exchange::FromWindows1251(entry.FirstName.Value());
    case kPatronymic:
      return exchange::FromWindows1251(entry.Patronymic.Value());
    case kSurname:
      return exchange::FromWindows1251(entry.Surname.Value());
    case kAddress:
      return exchange::FromWindows1251(entry.Address.Value());
    default:
      return {};
  }
}

QVariant FoundEntriesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= kColumns) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  return exchange::EntryCaptions().at(section);
}

FoundEntriesModel::Entries FoundEntriesModel::Take() {
  beginResetModel();
  Entries found;
  found.swap(found_);
  rows_ = 0;
  endResetModel();
  return found;
}

void FoundEntriesModel::Clear() { Take(); }

void FoundEntriesModel::Hold(const std::vector<std::uint32_t>& found) {
  found_.insert(found_.end(), found.begin(), found.end());
}

void FoundEntriesModel::ShowHeld() {
  if (!HoldsHidden()) return;
  beginInsertRows(QModelIndex(), rows_, static_cast<int>(found_.size()) - 1);
  rows_ = static_cast<int>(found_.size());
  endInsertRows();
}

BackgroundSearch::BackgroundSearch(const phonebook::TPhoneBook& book, std::size_t entries,
                                   const phonebook::FoldTable& fold, QObject* parent)
    : QObject(parent),
      book_(book),
      entries_(std::min(entries, book.Count())),
      fold_(fold),
      thread_([this] { Run(); }) {}

BackgroundSearch::~BackgroundSearch() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

std::uint64_t BackgroundSearch::Start(phonebook::SearchTerms terms,
                                      std::optional<FoundEntriesModel::Entries> within) {
  std::uint64_t search;
  {
    const std::lock_guard lock(mutex_);
    search = ++latest_;
    next_ = Job{search, std::move(terms), std::move(within)};
  }
  wake_.notify_one();
  return search;
}

bool BackgroundSearch::Superseded(std::uint64_t search) {
  const std::lock_guard lock(mutex_);
  return stopping_ || latest_ != search;
}

void BackgroundSearch::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || next_.has_value(); });
      if (stopping_) return;
      job = std::move(*next_);
      next_.reset();
    }
    Search(job);
  }
}

void BackgroundSearch::Search(const Job& job) {
  const phonebook::EntryQuery query(job.terms, fold_);
  const auto records = book_.Records().first(entries_);
  const std::size_t total = job.within ? job.within->size() : records.size();
  for (std::size_t start = 0; start < total || start == 0; start += kSlice) {
    if (Superseded(job.search)) return;
    const std::size_t count = std::min(kSlice, total - std::min(start, total));
    std::vector<std::uint32_t> found;
    if (job.within) {
      for (std::size_t i = start; i < start + count; ++i) {
        const std::uint32_t index = (*job.within)[i];
        if (query.Matches(records[index])) found.push_back(index);
      }
    } else {
      phonebook::FindEntries(query, records.data() + start, count,
                             static_cast<std::uint32_t>(start), found);
    }
    const bool done = start + count >= total;
    QMetaObject::invokeMethod(
        this,
        [this, search = job.search, found = std::move(found), done] {
          emit Found(search, found, done);
        },
        Qt::QueuedConnection);
    if (done) return;
  }
}

FindDialog::FindDialog(const phonebook::TPhoneBook& book, std::size_t entries, QWidget* parent)
    : QDialog(parent),
      text_(new QLineEdit(this)),
      results_(new QTableView(this)),
      count_(new QLabel(this)),
      show_(new QPushButton(kShow, this)),
      model_(new FoundEntriesModel(book, this)),
      search_(new BackgroundSearch(book, entries, exchange::Windows1251Folding(), this)) {
  setWindowTitle(kTitle);
  setObjectName(QStringLiteral("FindDialog"));
  auto* label = new QLabel(kFindLabel, this);
  label->setBuddy(text_);
  text_->setObjectName(QStringLiteral("FindText"));
  text_->setAccessibleName(kFindLabel);
  text_->installEventFilter(this);

  results_->setObjectName(QStringLiteral("FoundEntries"));
  results_->setModel(model_);
  results_->setSelectionBehavior(QAbstractItemView::SelectRows);
  results_->setSelectionMode(QAbstractItemView::SingleSelection);
  results_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  results_->setTabKeyNavigation(false);
  results_->verticalHeader()->hide();
  // Every row as high as the first: nothing measures the rows one by one.
  results_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  results_->horizontalHeader()->setStretchLastSection(true);
  results_->setWordWrap(false);
  // Rows of one text line; the number and the mobile flag as wide as they
  // need, so that no column is measured over its rows.
  const QFontMetrics metrics = results_->fontMetrics();
  constexpr int kCellPadding = 12;
  results_->verticalHeader()->setDefaultSectionSize(metrics.height() + kCellPadding / 2);
  results_->setColumnWidth(
      kPhone, metrics.horizontalAdvance(QStringLiteral("8-(000)-000-00-")) + kCellPadding);
  results_->setColumnWidth(
      kMobile, metrics.horizontalAdvance(exchange::EntryCaptions().at(kMobile)) + kCellPadding);
  count_->setObjectName(QStringLiteral("FoundCount"));

  show_->setObjectName(QStringLiteral("ShowButton"));
  show_->setDefault(true);
  auto* close = new QPushButton(kClose, this);
  close->setObjectName(QStringLiteral("CloseButton"));
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(show_, QDialogButtonBox::AcceptRole);
  buttons->addButton(close, QDialogButtonBox::RejectRole);

  auto* find_row = new QHBoxLayout;
  find_row->addWidget(label);
  find_row->addWidget(text_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(find_row);
  layout->addWidget(results_);
  layout->addWidget(count_);
  layout->addWidget(buttons);
  resize(640, 360);

  constexpr int kPendingMilliseconds = 50;
  pending_timer_.setSingleShot(true);
  pending_timer_.setInterval(kPendingMilliseconds);
  connect(&pending_timer_, &QTimer::timeout, this, &FindDialog::ShowPending);
  connect(text_, &QLineEdit::textChanged, this, &FindDialog::OnTextChanged);
  connect(search_, &BackgroundSearch::Found, this, &FindDialog::OnFound);
  connect(show_, &QPushButton::clicked, this, &FindDialog::ShowChosen);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(results_, &QTableView::doubleClicked, this, &FindDialog::ShowChosen);
  UpdateCount();
  text_->setFocus();
}

bool FindDialog::eventFilter(QObject* watched, QEvent* event) {
  // The highlight moves with the arrow and page keys while the text field
  // keeps the focus.
  if (watched == text_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp ||
        key == Qt::Key_PageDown) {
      QKeyEvent moved(QEvent::KeyPress, key, Qt::NoModifier);
      QCoreApplication::sendEvent(results_, &moved);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

namespace {

// What the dialog looks for when the user has typed `typed`.
phonebook::SearchTerms TermsOf(const QString& typed) {
  const QString text = exchange::SearchForm(typed);
  phonebook::SearchTerms terms;
  // Characters the code page cannot hold occur in no entry.
  terms.text = exchange::ToWindows1251Exactly(text).value_or(std::string());
  // Nothing but what a written number holds: read as the number field
  // reads a paste, a whole number is the entry with that stored number.
  static const QRegularExpression number_only(QStringLiteral("^[\\d\\s+()_.-]+$"));
  if (number_only.match(text).hasMatch()) {
    const exchange::WrittenNumber number = exchange::ReadWrittenNumber(text);
    if (number.kind == exchange::WrittenNumber::Kind::kWhole) {
      terms.whole_number = exchange::StoredNumber(number.text);
    }
  }
  return terms;
}

}  // namespace

void FindDialog::OnTextChanged(const QString& text) {
  pending_timer_.stop();
  phonebook::SearchTerms terms = TermsOf(text);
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
  // The first rows go on the screen at once; the rest in a few larger
  // steps, since every step costs the table a pass over all its rows.
  if (model_->rowCount() == 0 || done) {
    ShowPending();
  } else if (!pending_timer_.isActive()) {
    pending_timer_.start();
  }
  if (done) {
    searching_ = false;
    finished_query_.emplace(current_query_, exchange::Windows1251Folding());
  }
}

void FindDialog::ShowPending() {
  pending_timer_.stop();
  const bool first_rows = model_->rowCount() == 0;
  model_->ShowHeld();
  if (first_rows && model_->rowCount() > 0) results_->setCurrentIndex(model_->index(0, 0));
  UpdateCount();
}

void FindDialog::UpdateCount() {
  const QString count = kFoundCount.arg(model_->rowCount());
  count_->setText(count);
  results_->setAccessibleName(count);
}

void FindDialog::ShowChosen() {
  const QModelIndex current = results_->currentIndex();
  if (!current.isValid()) return;
  chosen_ = model_->Found()[static_cast<std::size_t>(current.row())];
  accept();
}

}  // namespace ui
