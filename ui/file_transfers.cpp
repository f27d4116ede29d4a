#include "ui/file_transfers.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "ui/message_boxes.h"

namespace ui {
namespace {

QString Tr(const char* source) { return QCoreApplication::translate("ui::FileImports", source); }

const char kReading[] = QT_TRANSLATE_NOOP("ui::FileImports", "Импорт из %1…");
const char kReadCount[] =
    QT_TRANSLATE_NOOP("ui::FileImports", "Импорт из %1…\nПрочитано контактов: %2");
const char kStop[] = QT_TRANSLATE_NOOP("ui::FileImports", "Остановить");
const char kImportTitle[] = QT_TRANSLATE_NOOP("ui::FileImports", "Импорт");
const char kNotAdded[] = QT_TRANSLATE_NOOP("ui::FileImports", "%1: ничего не добавлено, %2");

// How often the progress dialog's count is brought up to date.
constexpr int kCountEveryMs = 100;
// How often an import that waits for the book's sorting looks again.
constexpr int kSortPollMs = 50;

}  // namespace

FileImports::FileImports(QWidget& window, phonebook::DataFile& file,
                         const phonebook::TPhoneBook& book)
    : QObject(&window), window_(window), file_(file), book_(book) {}

FileImports::~FileImports() {
  if (thread_ != nullptr) {
    watch_.stop = true;
    thread_->wait();
    delete thread_;
  }
  delete progress_;
}

void FileImports::Import(const QStringList& paths) {
  waiting_ += paths;
  if (thread_ == nullptr) StartNext();
}

void FileImports::StartNext() {
  if (waiting_.isEmpty()) return;
  path_ = waiting_.takeFirst();
  const QString name = QFileInfo(path_).fileName();
  // A file the window may not write takes no import: said as an add says it.
  if (const auto refusal = file_.Refusal()) {
    auto* result = new TransferResult(
        Tr(kImportTitle),
        {exchange::kDataFileFailed, {}, {Tr(kNotAdded).arg(name, ErrorText(*refusal))}}, &window_);
    result->open();
    emit Finished(result);
    QTimer::singleShot(0, this, &FileImports::StartNext);
    return;
  }
  watch_.taken = 0;
  watch_.stop = false;
  progress_ = new QProgressDialog(Tr(kReading).arg(name), Tr(kStop), 0, 0, &window_);
  progress_->setWindowTitle(Tr(kImportTitle));
  progress_->setAccessibleName(Tr(kImportTitle));
  progress_->setAutoClose(false);
  progress_->setAutoReset(false);
  // Up from the start, and modal: the book must not grow meanwhile.
  progress_->setWindowModality(Qt::WindowModal);
  progress_->setMinimumDuration(0);
  auto* counting = new QTimer(progress_);
  connect(counting, &QTimer::timeout, progress_, [this, name] {
    progress_->setLabelText(Tr(kReadCount).arg(name, QString::number(watch_.taken.load())));
  });
  counting->start(kCountEveryMs);
  connect(progress_, &QProgressDialog::canceled, this, [this] { watch_.stop = true; });
  progress_->open();
  StartReading();
}

void FileImports::StartReading() {
  // The numbers are looked up as the window's look-ups answer now, once
  // they have caught up with the book (it is sorted from the window's show
  // on); a file of few contacts does not wait for them: it is checked in
  // one pass over the book.
  const QFileInfo file(path_);
  const bool few = file.isFile() && file.size() <= exchange::kFewContactsFile;
  if (!watch_.stop && !few && !book_.LookUpsReady()) {
    QTimer::singleShot(kSortPollMs, this, &FileImports::StartReading);
    return;
  }
  read_ = std::make_shared<std::variant<exchange::Outcome, exchange::ReadImport>>();
  std::shared_ptr<const phonebook::PhoneIndex::Frozen> look_ups;
  if (!few) look_ups = std::make_shared<const phonebook::PhoneIndex::Frozen>(book_.FrozenLookUps());
  thread_ = QThread::create([read = read_, look_ups, path = path_, &book = book_, watch = &watch_] {
    *read = exchange::ReadForImport(path, book, look_ups.get(), watch);
  });
  connect(thread_, &QThread::finished, this, &FileImports::Read);
  thread_->start();
}

void FileImports::Read() {
  thread_->wait();
  delete std::exchange(thread_, nullptr);
  // The progress stays up through the add: the book is not to grow
  // meanwhile, also while the add waits for another program's lock.
  progress_->setCancelButton(nullptr);
  exchange::Outcome outcome;
  if (auto* refused = std::get_if<exchange::Outcome>(read_.get())) {
    outcome = std::move(*refused);
  } else {
    const std::size_t before = book_.Count();
    outcome = exchange::AddImported(file_, std::get<exchange::ReadImport>(std::move(*read_)));
    if (book_.Count() != before) emit EntriesAdded();
  }
  read_.reset();
  delete std::exchange(progress_, nullptr);
  auto* result = new TransferResult(Tr(kImportTitle), outcome, &window_);
  result->open();
  emit Finished(result);
  StartNext();
}

void ExportInBackground(QObject* parent, const QString& path, exchange::Format format,
                        std::function<void(const exchange::Outcome&)> done) {
  auto outcome = std::make_shared<exchange::Outcome>();
  QThread* thread = QThread::create(
      [outcome, path, format] { *outcome = exchange::ExportEntries(path, format); });
  QObject::connect(thread, &QThread::finished, parent, [thread, outcome, done = std::move(done)] {
    thread->deleteLater();
    done(*outcome);
  });
  thread->start();
}

TransferResult::TransferResult(const QString& title, const exchange::Outcome& outcome,
                               QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("TransferResult"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(title);
  auto* layout = new QVBoxLayout(this);
  // A failure's first problem says why; the rest follow in the list.
  QStringList problems = outcome.problems;
  const QString head =
      outcome.status != 0 && !problems.isEmpty() ? problems.takeFirst() : outcome.summary;
  auto* summary = new QLabel(head, this);
  summary->setObjectName(QStringLiteral("Summary"));
  summary->setTextFormat(Qt::PlainText);
  summary->setWordWrap(true);
  summary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  layout->addWidget(summary);
  if (!problems.isEmpty()) {
    auto* list = new QPlainTextEdit(this);
    list->setObjectName(QStringLiteral("Problems"));
    list->setAccessibleName(Tr("Пропущенное и сокращённое"));
    list->setReadOnly(true);
    list->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    list->setPlainText(problems.join(u'\n'));
    list->setMinimumSize(560, 240);
    layout->addWidget(list);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  summary->setAccessibleName(head);
}

}  // namespace ui
