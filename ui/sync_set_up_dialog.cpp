/*
 * Lets the user check a CardDAV server, pick one of the address books found, sync with it and turn
 * the sync off. A check runs on a worker thread that fills a result object shared with the dialog;
 * its end brings control back to the dialog's thread, which fills the book list from that result.
 * A sync then combines the result's target and credentials with the chosen book's URL and goes
 * through the callback given at construction. The dialog may be closed during either, so its
 * destructor stops and joins a check, while a sync's late outcome is dropped by a shared flag.
 */
#include "ui/sync_set_up_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <utility>

#include "ui/message_boxes.h"

namespace ui {
namespace {

QString Tr(const char* source) {
  return QCoreApplication::translate("ui::SyncSetUpDialog", source);
}

// The outcome's first words: its summary, or why it failed.
QString Said(const exchange::Outcome& outcome) {
  if (outcome.status == 0) return outcome.summary;
  return outcome.problems.isEmpty() ? QString() : outcome.problems.join(u'\n');
}

}  // namespace

SyncSetUpDialog::SyncSetUpDialog(SyncWith sync_with, QWidget* parent)
    : QDialog(parent), sync_with_(std::move(sync_with)) {
  setObjectName(QStringLiteral("SyncSetUp"));
  setWindowTitle(Tr("Настройка синхронизации"));
  // Closing deletes the dialog, so it has to be created with new, and a check or sync may still be
  // under way at that moment.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel(
      Tr("Адресная книга CardDAV: Nextcloud, Radicale, DAViCal и другие. Достаточно адреса "
         "сервера — книга пользователя найдётся сама."),
      this);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  auto* form = new QFormLayout;
  const auto field = [&](const char* name, const QString& label, const QString& hint) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QLatin1String(name));
    edit->setPlaceholderText(hint);
    edit->setMinimumWidth(360);
    form->addRow(label, edit);
    return edit;
  };
  address_ = field("Address", Tr("&Адрес сервера:"), QStringLiteral("https://cloud.example.org/"));
  user_ = field("User", Tr("&Пользователь:"), QString());
  password_ =
      field("Password", Tr("Па&роль:"), Tr("не нужен, если он в хранилище паролей или в ~/.netrc"));
  password_->setEchoMode(QLineEdit::Password);
  books_ = new QComboBox(this);
  books_->setObjectName(QStringLiteral("Books"));
  form->addRow(Tr("Адресная &книга:"), books_);
  books_->setEnabled(false);
  layout->addLayout(form);
  answer_ = new QLabel(this);
  answer_->setObjectName(QStringLiteral("Answer"));
  // Outcome text is shown literally; by default a label would guess whether it is rich text and
  // interpret markup in it.
  answer_->setTextFormat(Qt::PlainText);
  answer_->setWordWrap(true);
  answer_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  answer_->setMinimumHeight(48);
  layout->addWidget(answer_);
  auto* buttons = new QDialogButtonBox(this);
  check_ = buttons->addButton(Tr("Пр&оверить"), QDialogButtonBox::ActionRole);
  check_->setObjectName(QStringLiteral("Check"));
  sync_ = buttons->addButton(Tr("&Синхронизировать"), QDialogButtonBox::ApplyRole);
  sync_->setObjectName(QStringLiteral("SyncNow"));
  sync_->setEnabled(false);
  turn_off_ = buttons->addButton(Tr("О&тключить синхронизацию"), QDialogButtonBox::DestructiveRole);
  turn_off_->setObjectName(QStringLiteral("TurnOff"));
  auto* close = buttons->addButton(QDialogButtonBox::Close);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(check_, &QPushButton::clicked, this, &SyncSetUpDialog::Check);
  connect(sync_, &QPushButton::clicked, this, &SyncSetUpDialog::SyncNow);
  connect(turn_off_, &QPushButton::clicked, this, &SyncSetUpDialog::TurnOff);
  layout->addWidget(buttons);
  check_->setDefault(true);
  // A change of what to check makes the last check's book stale.
  for (QLineEdit* edit : {address_, user_, password_}) {
    // textEdited reports only the user's typing, so filling the fields by setText below does not
    // trigger this.
    connect(edit, &QLineEdit::textEdited, this, [this] {
      sync_->setEnabled(false);
      books_->clear();
      books_->setEnabled(false);
    });
  }
  // Clearing the list moves the index to -1 and so disables the button through this same
  // connection.
  connect(books_, &QComboBox::currentIndexChanged, this,
          [this](int row) { sync_->setEnabled(row >= 0 && checked_ != nullptr); });

  const std::optional<carddav::SyncTarget> remembered = carddav::RememberedTarget();
  turn_off_->setVisible(remembered.has_value());
  if (remembered) {
    address_->setText(remembered->url.toString(QUrl::RemoveUserInfo));
    user_->setText(remembered->user);
    Tell(Tr("Сейчас синхронизируется с этой адресной книгой."));
  }
}

SyncSetUpDialog::~SyncSetUpDialog() {
  *alive_ = false;
  // The worker reads stop_ through a pointer into this object, so the thread must have ended
  // before the members are destroyed.
  if (thread_ != nullptr) {
    stop_ = true;
    thread_->wait();
    delete thread_;
  }
}

void SyncSetUpDialog::Tell(const QString& text) {
  answer_->setText(text);
  answer_->setAccessibleName(text);
}

void SyncSetUpDialog::Check() {
  if (thread_ != nullptr) return;
  check_->setEnabled(false);
  sync_->setEnabled(false);
  books_->clear();
  books_->setEnabled(false);
  Tell(Tr("Проверяю…"));
  checked_ = std::make_shared<carddav::CheckedServer>();
  const carddav::SyncTarget asked{
      QUrl::fromUserInput(address_->text().trimmed()), user_->text().trimmed(), {}, {}};
  // The thread gets copies of the inputs and its own share of the result, because widgets may be
  // used only from the GUI thread.
  thread_ =
      QThread::create([checked = checked_, asked, password = password_->text(), stop = &stop_] {
        *checked = carddav::CheckServer(asked, password, stop);
      });
  // The dialog lives in the GUI thread, so the slot is queued there and may touch widgets.
  connect(thread_, &QThread::finished, this, &SyncSetUpDialog::Checked);
  thread_->start();
}

void SyncSetUpDialog::Checked() {
  // finished is emitted shortly before the thread really ends, and deleting a running QThread
  // aborts the program.
  thread_->wait();
  // A null thread_ is what lets the next check start.
  delete std::exchange(thread_, nullptr);
  check_->setEnabled(true);
  const carddav::CheckedServer& checked = *checked_;
  Tell(Said(checked.outcome));
  // The book found, or those to choose from, shown before any is used.
  for (const QUrl& book : checked.books) {
    // The visible text leaves out any user name or password in the URL; the item's data keeps the
    // whole URL for the sync.
    books_->addItem(book.toString(QUrl::RemoveUserInfo), book);
  }
  books_->setEnabled(checked.books.size() > 1);
  // Adding the first item to an empty combo box selects row 0. With two books that would be a
  // choice the user never made, so it is undone; a single book stays selected.
  if (checked.books.size() > 1) books_->setCurrentIndex(-1);
  sync_->setEnabled(checked.outcome.status == 0 ||
                    (checked.books.size() > 1 && books_->currentIndex() >= 0));
  if (sync_->isEnabled()) sync_->setDefault(true);
}

void SyncSetUpDialog::SyncNow() {
  if (checked_ == nullptr || books_->currentIndex() < 0) return;
  carddav::SyncTarget target = checked_->target;
  target.url = books_->currentData().toUrl();
  const carddav::Credentials credentials = checked_->credentials;
  // Noted now, because the field may have changed by the time the outcome arrives.
  const bool typed = !password_->text().isEmpty();
  sync_->setEnabled(false);
  Tell(Tr("Синхронизирую…"));
  sync_with_(target, credentials,
             [this, alive = alive_, target, credentials, typed](const exchange::Outcome& outcome) {
               // Tested before any member is touched: the copied pointer outlives the dialog, this
               // does not.
               if (!*alive) return;
               QString said = Said(outcome);
               if (outcome.status == 0) {
                 turn_off_->setVisible(true);
                 // The window's later syncs find the password where it is kept.
                 if (typed) {
                   if (const auto not_kept = carddav::KeepPassword(target, credentials)) {
                     said += u'\n' + *not_kept;
                   }
                 }
               }
               sync_->setEnabled(true);
               Tell(said);
             });
}

void SyncSetUpDialog::TurnOff() {
  // On failure the button stays visible, so that turning off can be tried again.
  if (const auto error = carddav::ForgetTarget()) {
    Tell(Tr("Синхронизация не отключена: настройки не записаны (%1).").arg(ErrorText(*error)));
    return;
  }
  turn_off_->setVisible(false);
  Tell(Tr("Синхронизация отключена. Записи справочника и адресной книги остались как были."));
}

}  // namespace ui
