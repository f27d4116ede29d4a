// The program's one window, with the phone book it shows.
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <memory>

#include "exchange/contacts.h"
#include "phonebook/data_file.h"
#include "phonebook/phone_book.h"
#include "ui/find_dialog.h"
#include "ui/lock_wait_box.h"
#include "ui/message_boxes.h"

namespace Ui {
class TfMain;
}
namespace ui {
class FileImports;
class PhoneListModel;
}  // namespace ui

// Every entry of the run: the data file's, then those added in the window.
extern phonebook::TPhoneBook PhoneBook;

class TfMain : public QMainWindow {
  Q_OBJECT

 public:
  // Builds the window and loads the phone book into it; a failed load is
  // shown in an error box before the window is shown. Sets fMain.
  explicit TfMain(ui::MessageBoxes& boxes, QWidget* parent = nullptr);

  // Saves the phone book, unless SaveNow did; a failed save is shown in an
  // error box once the window is off the screen. Clears fMain.
  ~TfMain() override;

  // Saves the phone book now unless it has been saved, reporting a failure
  // to `reports`: for an end of the program that skips the window's
  // destruction, such as a broken display connection.
  void SaveNow(ui::MessageBoxes& reports);

  // Whether the save ran and failed: the program then ends with an error
  // status.
  bool SaveFailed() const { return save_failed_; }

  // Shows the window in the middle of the desktop, then has the phone
  // book's look-ups by number made ready in the background.
  void ShowCentered();

  // Makes the phone picker list every entry of PhoneBook, with none
  // selected and the picker's text as it was: the entries added since are
  // appended. Does nothing while PhoneBook is empty.
  void RefreshPhoneList();

  // The data file of PhoneBook. Whatever else writes the book through it
  // (a sync) is to stop before the window is destroyed, which saves it:
  // `stop` (none: nothing) is run at the start of the save, whichever way
  // the program ends.
  phonebook::DataFile& File() { return data_file_; }
  void StopBeforeSave(std::function<void()> stop) { stop_before_save_ = std::move(stop); }

  // Whether the book may grow now: not while an import reads it on a
  // thread of its own, nor while a modal dialog asks about the book as it
  // stands. (The search dialog's thread holds the entries it reads:
  // TPhoneBook::Held.)
  bool BookMayGrow() const;

  // Imports the contacts files `paths`, one after another, as the menu's
  // «Импорт…» does.
  void ImportFiles(const QStringList& paths);

  // Shows the entry whose stored number is `stored`, as picking it does;
  // nothing where the book holds none.
  void ShowNumber(const QString& stored);
  // Opens the search dialog looking for `text`.
  void FindText(const QString& text);

  // Shows `line` as the sync menu's line on the last sync, and `full` as
  // what that line opens.
  void ShowSyncState(const QString& line, const QString& full);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 signals:
  // An entry was added to the book (and written to the data file, unless
  // its error box said otherwise).
  void EntryAdded();
  // Entries were added to the book at once, by an import.
  void EntriesImported();
  // The user asked for a sync now, or to set the sync up.
  void SyncNowAsked();
  void SyncSetUpAsked();
  // The sync menu is about to be shown: its line on the last sync is due.
  void SyncMenuShown();

 private:
  void FormCreate();
  void FormDestroy();
  void Button1Click();
  void Button2Click();
  void ComboBox1Change();
  // Ctrl+F: the "Поиск" dialog; the entry chosen there is shown.
  void FindEntry();
  // The menu's «Импорт…» and «Экспорт…»: a file chosen in a file dialog.
  void ChooseImport();
  void ChooseExport();
  void Export(const QString& path, exchange::Format format);
  // Where a file dialog opens: the last file's folder, else the book's.
  QString StartFolder() const;
  void About();
  // The menu's «Позвонить» and «Копировать номер», for the number shown.
  void Dial();
  void CopyNumber();
  void UpdatePhoneActions();
  // Sets up the menu bar's actions, their shortcuts and what they do.
  void SetUpMenu();
  // Empties the inputs for the next entry, the mobile selector on "Да".
  void ResetInputs();

  // Connects a control's signal to a handler whose errors are reported in
  // an error box, so none leaves through the event loop.
  template <class Sender, class Signal>
  void Handle(Sender* sender, Signal signal, void (TfMain::*handler)());

  ui::MessageBoxes& boxes_;
  ui::LockWaitBox lock_wait_{boxes_};
  phonebook::DataFile data_file_{PhoneBook};
  std::unique_ptr<Ui::TfMain> form_;
  ui::PhoneListModel* phone_list_;
  ui::FindDialog::Remembered find_remembered_;
  ui::FileImports* imports_;
  bool exporting_ = false;
  // The folder of the file last imported or exported, for the next dialog.
  QString last_folder_;
  QString sync_state_;
  std::function<void()> stop_before_save_;
  bool saved_ = false;
  bool save_failed_ = false;
};

// The window, set as soon as its construction begins.
extern TfMain* fMain;

// The window's RefreshPhoneList, for whoever has no window at hand.
void RefreshPhoneList();
