// Importing a contacts file into the window's book and exporting the book,
// from the window: the files' work off the window's thread, its progress
// and outcome in dialogs of the window's own.
#pragma once

#include <QDialog>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "exchange/contacts.h"
#include "exchange/transfer.h"
#include "phonebook/data_file.h"
#include "phonebook/phone_book.h"

class QProgressDialog;
class QThread;

namespace ui {

// Imports the files given to it, one after another, into the book of
// `file` (bound to `book`): each is read and planned on a thread of its
// own under a progress dialog that counts its contacts and can stop it,
// then added on this thread in one write, and told in an ImportResult.
// The progress dialog is modal to `window`, so that the book does not
// grow while it is read (a sync waits for no dialog to be up).
class FileImports : public QObject {
  Q_OBJECT

 public:
  FileImports(QWidget& window, phonebook::DataFile& file, const phonebook::TPhoneBook& book);
  // Stops the import under way and waits for its thread; adds nothing.
  ~FileImports() override;

  // Imports `paths` after the files already asked for.
  void Import(const QStringList& paths);

  // Whether an import is under way or waiting.
  bool Busy() const { return progress_ != nullptr || !waiting_.isEmpty(); }

 signals:
  // Entries were added to the book (and written to the data file).
  void EntriesAdded();
  // An import ended and its result is shown in `result`.
  void Finished(QDialog* result);

 private:
  void StartNext();
  void StartReading();
  void Read();

  QWidget& window_;
  phonebook::DataFile& file_;
  const phonebook::TPhoneBook& book_;
  QStringList waiting_;
  QString path_;
  exchange::ImportWatch watch_;
  std::shared_ptr<std::variant<exchange::Outcome, exchange::ReadImport>> read_;
  QThread* thread_ = nullptr;
  QProgressDialog* progress_ = nullptr;
};

// Exports the data file's entries to `path`, in the format its name ends
// with, on a thread of its own; `done` takes the outcome on this thread.
// `parent` must outlive the export or be destroyed after it ends.
void ExportInBackground(QObject* parent, const QString& path, exchange::Format format,
                        std::function<void(const exchange::Outcome&)> done);

// What a transfer did, for a person to read: its summary, or why it
// failed, above every problem it met in a list that can be selected and
// copied. Deleted when closed.
class TransferResult : public QDialog {
  Q_OBJECT

 public:
  TransferResult(const QString& title, const exchange::Outcome& outcome, QWidget* parent);
};

}  // namespace ui
