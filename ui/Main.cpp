#include "ui/Main.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <optional>
#include <utility>

#include "exchange/entry_text.h"
#include "exchange/text_codec.h"
#include "phonebook/data_file.h"
#include "ui/file_transfers.h"
#include "ui/find_dialog.h"
#include "ui/masked_number_edit.h"
#include "ui/phone_actions.h"
#include "ui/phone_list_model.h"
#include "ui_Main.h"

TfMain* fMain = nullptr;
phonebook::TPhoneBook PhoneBook;

namespace {

using exchange::FromWindows1251;
using exchange::ToWindows1251;

// The window's texts, through tr() (their source language is Russian).
const char kEnterNumber[] = QT_TRANSLATE_NOOP("TfMain", "Впишите номер телефона!");
const char kEnterFirstName[] = QT_TRANSLATE_NOOP("TfMain", "Впишите имя владельца телефона!");
const char kConfirmAdd[] =
    QT_TRANSLATE_NOOP("TfMain", "Вы уверены, что хотите сохранить этот телефон?");
const char kConfirmCaption[] = QT_TRANSLATE_NOOP("TfMain", "Внимание!");
const char kAlreadyStored[] = QT_TRANSLATE_NOOP("TfMain", "Такой номер уже есть!");
// "Телефон 8-(912)-345-67- добавлен!": the stored number between the two.
const char kAdded[] = QT_TRANSLATE_NOOP("TfMain", "Телефон %1 добавлен!");
// An entry the disk did not take, with the cause in between.
const char kNotWritten[] = QT_TRANSLATE_NOOP("TfMain",
                                             "Телефон %1 не записан в файл %2: %3 Запись "
                                             "осталась в списке телефонов окна; при выходе "
                                             "программа ещё раз попробует её записать.");
const char kFindToolTip[] =
    QT_TRANSLATE_NOOP("TfMain", "Ctrl+F — поиск по имени, фамилии, адресу и цифрам номера");
const char kImportTitle[] = QT_TRANSLATE_NOOP("TfMain", "Импорт контактов");
const char kImportFilter[] = QT_TRANSLATE_NOOP(
    "TfMain",
    "Контакты (*.vcf *.vcard *.csv *.ldif *.ldi);;vCard (*.vcf *.vcard);;CSV (*.csv);;LDIF "
    "(*.ldif *.ldi);;Все файлы (*)");
const char kExportTitle[] = QT_TRANSLATE_NOOP("TfMain", "Экспорт записей");
const char kVCardFilter[] = QT_TRANSLATE_NOOP("TfMain", "vCard (*.vcf)");
const char kCsvFilter[] = QT_TRANSLATE_NOOP("TfMain", "CSV (*.csv)");
const char kExportDone[] = QT_TRANSLATE_NOOP("TfMain", "Экспорт");
const char kExportBusy[] =
    QT_TRANSLATE_NOOP("TfMain", "Предыдущий экспорт ещё идёт; дождитесь его конца.");
const char kDial[] = QT_TRANSLATE_NOOP("TfMain", "&Позвонить");
const char kDialShort[] =
    QT_TRANSLATE_NOOP("TfMain", "&Позвонить — номер записан без двух последних цифр");
const char kAboutTitle[] = QT_TRANSLATE_NOOP("TfMain", "О программе");
const char kAbout[] = QT_TRANSLATE_NOOP(
    "TfMain",
    "Персональный телефонный справочник, версия %1.\n\nЗаписи хранятся в файле %2 текущей "
    "папки. Импорт контактов (vCard, CSV, LDIF) и экспорт (vCard, CSV) — в меню «Справочник»; "
    "синхронизация с адресной книгой CardDAV — в меню «Синхронизация». Поиск — Ctrl+F.");
const char kSyncStateTitle[] = QT_TRANSLATE_NOOP("TfMain", "Синхронизация");

constexpr int kYesRow = 0;
constexpr int kNoRow = 1;

// The form's font, where it is not installed, stands for a free font of
// nearly the same widths, so that every caption fits its place. (A form
// names one family only.)
void SubstituteWindowFont() {
  const QString family = QStringLiteral("MS Sans Serif");
  if (QFont::substitutes(family).isEmpty()) {
    QFont::insertSubstitution(family, QStringLiteral("Liberation Sans"));
  }
}

// Screen readers are told the window is a frame (a plain QWidget is shown
// to them as a filler), named by its caption.
QAccessibleInterface* AccessibleWindow(const QString& class_name, QObject* object) {
  if (class_name != QLatin1String("TfMain") || !object->isWidgetType()) return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

}  // namespace

TfMain::TfMain(ui::MessageBoxes& boxes, QWidget* parent)
    : QMainWindow(parent), boxes_(boxes), form_(std::make_unique<Ui::TfMain>()) {
  // Whatever the construction runs can already reach the window.
  fMain = this;
  static bool accessible_window_known = false;
  if (!std::exchange(accessible_window_known, true)) QAccessible::installFactory(AccessibleWindow);
  SubstituteWindowFont();
  form_->setupUi(this);
  // A fixed dialog frame, a title and a close button: window flags are
  // not among a form's properties.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  // The client area keeps its size; the window is that and its menu bar.
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  phone_list_ = new ui::PhoneListModel(PhoneBook, this);
  auto* picker = form_->ComboBox1;
  picker->setModel(phone_list_);
  // Numbers have no case, and a look-up in the same case is a few binary
  // searches however large the book.
  picker->SetCompletionCase(Qt::CaseSensitive);
  // A number pasted in any form the number field reads is looked up as it
  // would be stored.
  picker->SetPasteReader([](const QString& pasted) -> std::optional<QString> {
    const exchange::WrittenNumber number = exchange::ReadWrittenNumber(pasted);
    if (number.kind != exchange::WrittenNumber::Kind::kWhole) return std::nullopt;
    return FromWindows1251(exchange::StoredNumber(number.text));
  });
  picker->SelectNone(QString());
  form_->ComboBox2->SelectNone(QString());

  Handle(form_->Button1, &QPushButton::clicked, &TfMain::Button1Click);
  Handle(form_->Button2, &QPushButton::clicked, &TfMain::Button2Click);
  Handle(picker, &ui::AutoCompleteComboBox::Changed, &TfMain::ComboBox1Change);

  // Finding an entry by what the user remembers of it, from any control.
  picker->setToolTip(tr(kFindToolTip));
  SetUpMenu();
  // The menu's shortcuts also where the keyboard layout has no Latin
  // letters: the keys where F and Q are, as a Russian layout's shortcuts
  // are meant.
  QCoreApplication::instance()->installEventFilter(this);
  // Contacts files dropped on the window are imported.
  setAcceptDrops(true);
  imports_ = new ui::FileImports(*this, data_file_, PhoneBook);
  connect(imports_, &ui::FileImports::EntriesAdded, this, [this] {
    RefreshPhoneList();
    emit EntriesImported();
  });

  data_file_.SetLockWait(&lock_wait_);
  ui::RunReportingErrors(boxes_, [this] { FormCreate(); });
}

bool TfMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && QApplication::activeWindow() == this) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // The X and Wayland key codes of the keys that bear F and Q on every
    // keyboard (evdev's KEY_F, 33, and KEY_Q, 16, plus 8); with a Latin
    // layout the shortcuts themselves take them.
    constexpr quint32 kKeyWhereFIs = 41;
    constexpr quint32 kKeyWhereQIs = 24;
    if (key->modifiers() == Qt::ControlModifier && key->key() != Qt::Key_F &&
        key->nativeScanCode() == kKeyWhereFIs) {
      form_->ActionFind->trigger();
      return true;
    }
    if (key->modifiers() == Qt::ControlModifier && key->key() != Qt::Key_Q &&
        key->nativeScanCode() == kKeyWhereQIs) {
      form_->ActionExit->trigger();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfMain::SetUpMenu() {
  // The desktop's keys, or the usual ones where the platform names none
  // (a bare window manager's).
  const auto keys = [](QAction* action, QKeySequence::StandardKey standard, QKeySequence usual) {
    action->setShortcuts(standard);
    if (action->shortcuts().isEmpty()) action->setShortcut(usual);
    action->setShortcutContext(Qt::WindowShortcut);
  };
  keys(form_->ActionFind, QKeySequence::Find, QKeySequence(Qt::CTRL | Qt::Key_F));
  // The exit button's way out, with its save.
  keys(form_->ActionExit, QKeySequence::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q));
  Handle(form_->ActionFind, &QAction::triggered, &TfMain::FindEntry);
  Handle(form_->ActionImport, &QAction::triggered, &TfMain::ChooseImport);
  Handle(form_->ActionExport, &QAction::triggered, &TfMain::ChooseExport);
  Handle(form_->ActionExit, &QAction::triggered, &TfMain::Button2Click);
  Handle(form_->ActionAbout, &QAction::triggered, &TfMain::About);
  // The shown number, dialled or copied; told where it cannot be.
  Handle(form_->ActionDial, &QAction::triggered, &TfMain::Dial);
  Handle(form_->ActionCopyNumber, &QAction::triggered, &TfMain::CopyNumber);
  form_->ActionCopyNumber->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
  form_->ActionCopyNumber->setShortcutContext(Qt::WindowShortcut);
  connect(form_->BookMenu, &QMenu::aboutToShow, this, &TfMain::UpdatePhoneActions);
  UpdatePhoneActions();
  connect(form_->ActionSyncNow, &QAction::triggered, this, &TfMain::SyncNowAsked);
  connect(form_->SyncMenu, &QMenu::aboutToShow, this, &TfMain::SyncMenuShown);
  connect(form_->ActionSyncState, &QAction::triggered, this, [this] {
    auto* box = new QMessageBox(QMessageBox::Information, tr(kSyncStateTitle), sync_state_,
                                QMessageBox::Close, this);
    ui::ShowAsPlainText(*box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  });
  connect(form_->ActionSyncSetUp, &QAction::triggered, this, &TfMain::SyncSetUpAsked);
}

bool TfMain::BookMayGrow() const {
  return QApplication::activeModalWidget() == nullptr && (imports_ == nullptr || !imports_->Busy());
}

void TfMain::ShowSyncState(const QString& line, const QString& full) {
  form_->ActionSyncState->setText(line);
  sync_state_ = full;
}

void TfMain::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (!urls.isEmpty() &&
      std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); })) {
    event->acceptProposedAction();
  }
}

void TfMain::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) paths.push_back(url.toLocalFile());
  }
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  ImportFiles(paths);
}

void TfMain::ImportFiles(const QStringList& paths) {
  if (imports_ == nullptr) return;  // saved: the window is closing
  if (!paths.isEmpty()) last_folder_ = QFileInfo(paths.back()).absolutePath();
  imports_->Import(paths);
}

QString TfMain::StartFolder() const {
  return last_folder_.isEmpty() ? QDir::currentPath() : last_folder_;
}

void TfMain::ChooseImport() {
  auto* dialog = new QFileDialog(this, tr(kImportTitle), StartFolder(), tr(kImportFilter));
  dialog->setObjectName(QStringLiteral("ImportFileDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  connect(dialog, &QFileDialog::filesSelected, this, &TfMain::ImportFiles);
  dialog->open();
}

void TfMain::ChooseExport() {
  if (exporting_) {
    boxes_.Notice(tr(kExportBusy));
    return;
  }
  const QString vcard = tr(kVCardFilter);
  const QString csv = tr(kCsvFilter);
  auto* dialog =
      new QFileDialog(this, tr(kExportTitle), StartFolder(), vcard + QStringLiteral(";;") + csv);
  dialog->setObjectName(QStringLiteral("ExportFileDialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setDefaultSuffix(QStringLiteral("vcf"));
  // The filter chosen gives the ending a name without one takes.
  connect(dialog, &QFileDialog::filterSelected, dialog, [dialog, csv](const QString& filter) {
    dialog->setDefaultSuffix(filter == csv ? QStringLiteral("csv") : QStringLiteral("vcf"));
  });
  connect(dialog, &QFileDialog::fileSelected, this, [this, dialog, csv](const QString& path) {
    const auto format = exchange::FormatOfFile(path).value_or(
        dialog->selectedNameFilter() == csv ? exchange::Format::kCsv : exchange::Format::kVCard);
    ui::RunReportingErrors(boxes_, [&] { Export(path, format); });
  });
  dialog->open();
}

void TfMain::Export(const QString& path, exchange::Format format) {
  last_folder_ = QFileInfo(path).absolutePath();
  exporting_ = true;
  ui::ExportInBackground(this, path, format, [this](const exchange::Outcome& outcome) {
    exporting_ = false;
    auto* result = new ui::TransferResult(tr(kExportDone), outcome, this);
    result->open();
  });
}

void TfMain::UpdatePhoneActions() {
  const QString shown = form_->MaskEdit1->Value();
  const bool whole = ui::TelLinkOf(shown).has_value();
  // An entry shown whose number the book keeps without its last digits.
  const bool stored_short = !whole && shown != exchange::BlankNumber() &&
                            PhoneBook.FindPhone(exchange::StoredNumber(shown)).has_value();
  form_->ActionDial->setEnabled(whole && ui::HasTelHandler());
  form_->ActionCopyNumber->setEnabled(whole);
  form_->ActionDial->setText(stored_short ? tr(kDialShort) : tr(kDial));
}

void TfMain::Dial() {
  if (const auto link = ui::TelLinkOf(form_->MaskEdit1->Value())) {
    QDesktopServices::openUrl(QUrl(*link));
  }
}

void TfMain::CopyNumber() {
  if (const auto written = ui::CopyFormOf(form_->MaskEdit1->Value())) {
    QGuiApplication::clipboard()->setText(*written);
  }
}

void TfMain::About() {
  auto* box = new QMessageBox(
      QMessageBox::Information, tr(kAboutTitle),
      tr(kAbout).arg(QStringLiteral(PHONEBOOK_VERSION), QLatin1String(phonebook::kDataFileName)),
      QMessageBox::Close, this);
  ui::ShowAsPlainText(*box);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

TfMain::~TfMain() {
  hide();
  SaveNow(boxes_);
  // The dialogs go while the window is whole: the search dialog keeps its
  // query in the window as it closes.
  for (QDialog* dialog : findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) delete dialog;
  fMain = nullptr;
}

void TfMain::SaveNow(ui::MessageBoxes& reports) {
  if (std::exchange(saved_, true)) return;
  // An import under way reads the book: stopped first, it adds nothing;
  // and so is what else writes the book.
  delete std::exchange(imports_, nullptr);
  if (stop_before_save_) std::exchange(stop_before_save_, nullptr)();
  // A wait for another program's lock is shown where the save reports.
  lock_wait_.ShowIn(reports);
  save_failed_ = !ui::RunReportingErrors(reports, [this] { FormDestroy(); });
  lock_wait_.ShowIn(boxes_);
}

template <class Sender, class Signal>
void TfMain::Handle(Sender* sender, Signal signal, void (TfMain::*handler)()) {
  connect(sender, signal, this, [this, handler] {
    ui::RunReportingErrors(boxes_, [this, handler] { (this->*handler)(); });
  });
}

void TfMain::ShowCentered() {
  QRect frame(QPoint(), size());
  frame.moveCenter(screen()->availableGeometry().center());
  move(frame.topLeft());
  show();
  // With the window up, the look-ups by number are made ready beside it.
  PhoneBook.SortInBackground();
}

void TfMain::FormCreate() {
  data_file_.LoadPhoneBook();
  RefreshPhoneList();
  // A file that is read but not written: shown, and the user told at once
  // unless it is merely read-only, which an add tells.
  const auto refusal = data_file_.Refusal();
  if (refusal && refusal->Reason() != phonebook::WriteRefusal::kReadOnly) throw *refusal;
}

void TfMain::FormDestroy() { data_file_.SavePhoneBook(); }

void TfMain::Button1Click() {
  const QString number = form_->MaskEdit1->Value();
  if (number == exchange::BlankNumber()) {
    boxes_.Notice(tr(kEnterNumber));
    form_->MaskEdit1->setFocus();
    return;
  }
  if (form_->Edit1->text().isEmpty()) {
    boxes_.Notice(tr(kEnterFirstName));
    form_->Edit1->setFocus();
    return;
  }
  // A file this run may not write is said before the user confirms.
  if (const auto refusal = data_file_.Refusal()) throw *refusal;
  if (boxes_.Question(tr(kConfirmAdd), tr(kConfirmCaption)) != ui::MessageBoxes::Answer::Yes)
    return;

  const std::string phone = exchange::StoredNumber(number);
  if (PhoneBook.FindPhone(phone)) {
    boxes_.Notice(tr(kAlreadyStored));
    return;
  }

  const phonebook::TPhoneRecord entry =
      exchange::EntryText{number,
                          form_->ComboBox2->currentIndex() == kYesRow,
                          form_->Edit1->text(),
                          form_->Edit2->text(),
                          form_->Edit3->text(),
                          form_->Edit4->text()}
          .ToRecord();
  const QString added = FromWindows1251(entry.Phone.Value());
  bool stored_elsewhere = false;
  try {
    stored_elsewhere = !data_file_.AddEntry(entry);
  } catch (const phonebook::IoError& error) {
    // The entry is kept in the book all the same, and the exit tries again.
    ResetInputs();
    boxes_.Error(
        tr(kNotWritten)
            .arg(added, QString::fromLatin1(phonebook::kDataFileName), ui::ErrorText(error)));
    RefreshPhoneList();
    emit EntryAdded();
    return;
  }
  if (stored_elsewhere) {
    // Another program stored the number meanwhile; its entries are now
    // in the book too.
    boxes_.Notice(tr(kAlreadyStored));
    RefreshPhoneList();
    return;
  }
  ResetInputs();
  boxes_.Notice(tr(kAdded).arg(added));
  RefreshPhoneList();
  // Ready for the next entry.
  form_->MaskEdit1->setFocus();
  emit EntryAdded();
}

void TfMain::ResetInputs() {
  form_->MaskEdit1->ClearValue();
  form_->ComboBox2->setCurrentIndex(kYesRow);
  for (QLineEdit* edit : {form_->Edit1, form_->Edit2, form_->Edit3, form_->Edit4}) edit->clear();
}

void TfMain::Button2Click() { close(); }

void TfMain::FindEntry() {
  ui::AutoCompleteComboBox* picker = form_->ComboBox1;
  auto* dialog =
      new ui::FindDialog(PhoneBook, static_cast<std::size_t>(picker->count()), find_remembered_,
                         this, QRect(picker->mapToGlobal(QPoint(0, 0)), picker->size()));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this, [this, dialog, picker] {
    if (!dialog->Chosen()) return;
    // Shown as choosing it in the picker shows it.
    picker->setCurrentIndex(static_cast<int>(*dialog->Chosen()));
    ComboBox1Change();
  });
  dialog->open();
}

void TfMain::ShowNumber(const QString& stored) {
  const auto row = PhoneBook.FindPhone(ToWindows1251(stored));
  if (!row || *row >= static_cast<std::size_t>(form_->ComboBox1->count())) return;
  form_->ComboBox1->setCurrentIndex(static_cast<int>(*row));
  ComboBox1Change();
}

void TfMain::FindText(const QString& text) {
  FindEntry();
  if (auto* dialog = findChild<ui::FindDialog*>()) {
    if (auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("FindText"))) {
      field->setText(text);
    }
  }
}

void TfMain::ComboBox1Change() {
  const int row = form_->ComboBox1->currentIndex();
  if (row < 0 || static_cast<std::size_t>(row) >= PhoneBook.Count()) return;
  const exchange::EntryText shown =
      exchange::EntryText::Of(PhoneBook.At(static_cast<std::size_t>(row)));
  form_->MaskEdit1->SetValue(shown.number);
  form_->ComboBox2->setCurrentIndex(shown.mobile ? kYesRow : kNoRow);
  form_->Edit1->setText(shown.first_name);
  form_->Edit2->setText(shown.patronymic);
  form_->Edit3->setText(shown.surname);
  form_->Edit4->setText(shown.address);
}

void TfMain::RefreshPhoneList() {
  if (PhoneBook.Empty()) return;
  ui::AutoCompleteComboBox* picker = form_->ComboBox1;
  const QString text = picker->currentText();
  phone_list_->Reload();
  picker->SelectNone(text);
}

void RefreshPhoneList() {
  if (fMain != nullptr) fMain->RefreshPhoneList();
}
