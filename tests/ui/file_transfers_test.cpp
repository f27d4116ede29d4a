// Import and export from the window: through its menu and file dialogs, a
// drop, the progress of a long import and its stop, and the results told.
#include "ui/file_transfers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <string>

#include "support/record_images.h"
#include "ui/window_fixture.h"

namespace ui::testing {
namespace {

using phonebook::testing::ReadFile;
using phonebook::testing::RecordImage;
using phonebook::testing::WriteFile;
using ::testing::HasSubstr;

std::string Card(const std::string& name, const std::string& tel) {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;" + name + ";;;\r\n" +
         (tel.empty() ? "" : "TEL:" + tel + "\r\n") + "END:VCARD\r\n";
}

class FileTransfersTest : public WindowTest {
 protected:
  QAction* Action(const char* name) {
    auto* action = window_->findChild<QAction*>(QLatin1String(name));
    EXPECT_NE(action, nullptr) << name;
    return action;
  }

  // The result dialog once it is up, and its summary and list.
  TransferResult* Result() {
    TransferResult* result = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return (result = window_->findChild<TransferResult*>()) != nullptr; }, 60000))
        << "no result";
    return result;
  }
  static std::string Summary(TransferResult& result) {
    return ToStd(result.findChild<QLabel*>(QStringLiteral("Summary"))->text());
  }
  static std::string Problems(TransferResult& result) {
    auto* list = result.findChild<QPlainTextEdit*>(QStringLiteral("Problems"));
    return list == nullptr ? std::string() : ToStd(list->toPlainText());
  }
  void Close(TransferResult* result) {
    QPointer<TransferResult> closing = result;
    closing->reject();
    ASSERT_TRUE(QTest::qWaitFor([&closing] { return closing == nullptr; }));
  }

  // Chooses `name` in the file dialog `action` opens.
  void ChooseInDialog(const char* action, const char* dialog_name, const QString& name) {
    Action(action)->trigger();
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr) << "no file dialog";
    EXPECT_EQ(dialog->objectName(), QLatin1String(dialog_name));
    dialog->selectFile(name);
    // The dialog's question before it replaces a file: yes.
    QTimer yes;
    QObject::connect(&yes, &QTimer::timeout, [dialog] {
      for (auto* box : dialog->findChildren<QMessageBox*>()) {
        if (box->isVisible()) box->button(QMessageBox::Yes)->click();
      }
    });
    yes.start(10);
    static_cast<QDialog*>(dialog)->accept();
  }
};

// An import from the menu's file dialog: the entries added, written and in
// the picker; what was left out listed with its reasons.
TEST_F(FileTransfersTest, ImportFromTheMenuAddsAndListsWhatItLeftOut) {
  OpenOn(RecordImage({.phone = "8-(912)-345-67-", .first_name = "Old"}));
  WriteFile("cards.vcf", Card("Ivan", "+7 495 123 45 67") + Card("Nobody", "") +
                             Card("Again", "8 912 345 67 00"));
  ChooseInDialog("ActionImport", "ImportFileDialog", QStringLiteral("cards.vcf"));
  TransferResult* result = Result();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(Summary(*result),
            "Добавлено записей: 1. Пропущено: 2 (нет номера: 1, номер уже есть: 1).");
  EXPECT_THAT(Problems(*result), HasSubstr("пропущен «Nobody»: нет номера"));
  EXPECT_THAT(Problems(*result), HasSubstr("«Again» 8 912 345 67 00: номер уже есть"));
  EXPECT_THAT(PickerItems(), ::testing::ElementsAre("8-(912)-345-67-", "8-(495)-123-45-"));
  EXPECT_EQ(ReadFile(phonebook::kDataFileName).size(), 2 * phonebook::kRecordSize);
  Close(result);
}

// A long import shows its progress, holds the book still while it reads
// (the window's own adds and syncs wait), and once stopped adds nothing.
TEST_F(FileTransfersTest, ALongImportCanBeStoppedAndThenAddsNothing) {
  std::string cards;
  for (int i = 0; i < 100000; ++i) {
    cards +=
        Card("Name" + std::to_string(i), "+7 9" + std::to_string(10000000 + i).substr(1) + "00");
  }
  WriteFile("many.vcf", cards);
  OpenOn("");
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopped" : "whole");
    window_->ImportFiles({QStringLiteral("many.vcf")});
    auto* progress = window_->findChild<QProgressDialog*>();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), progress);
    EXPECT_FALSE(window_->BookMayGrow());
    if (stop) progress->findChild<QPushButton*>()->click();
    TransferResult* result = Result();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(window_->findChild<QProgressDialog*>(), nullptr);
    if (stop) {
      EXPECT_EQ(Summary(*result), "Импорт остановлен; ничего не добавлено.");
      EXPECT_FALSE(std::filesystem::exists(phonebook::kDataFileName) &&
                   std::filesystem::file_size(phonebook::kDataFileName) > 0);
      EXPECT_EQ(Picker()->count(), 0);
    } else {
      EXPECT_EQ(Summary(*result), "Добавлено записей: 100000. Пропущено: 0.");
      EXPECT_EQ(Picker()->count(), 100000);
      EXPECT_EQ(std::filesystem::file_size(phonebook::kDataFileName),
                100000 * phonebook::kRecordSize);
    }
    Close(result);
    EXPECT_TRUE(window_->BookMayGrow());
  }
}

// The window closed while an import reads: the import stops, nothing of it
// is added, and the save at exit writes the book as it was.
TEST_F(FileTransfersTest, ClosingTheWindowDuringAnImportAddsNothing) {
  std::string cards;
  for (int i = 0; i < 100000; ++i) {
    cards +=
        Card("Name" + std::to_string(i), "+7 9" + std::to_string(10000000 + i).substr(1) + "00");
  }
  WriteFile("many.vcf", cards);
  const std::string book = RecordImage({.phone = "8-(912)-345-67-", .first_name = "Old"});
  OpenOn(book);
  window_->ImportFiles({QStringLiteral("many.vcf")});
  ASSERT_NE(window_->findChild<QProgressDialog*>(), nullptr);
  CloseWindow();
  EXPECT_EQ(ReadFile(phonebook::kDataFileName), book);
}

// Files dropped on the window are imported one after the other; a drop of
// anything but local files is not taken.
TEST_F(FileTransfersTest, DroppedFilesAreImported) {
  OpenOn("");
  WriteFile("one.vcf", Card("One", "+7 495 111 11 11"));
  WriteFile("two.csv", "Имя,Телефон (раб.)\nTwo,+7 495 222 22 22\n");
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QFileInfo(QStringLiteral("one.vcf")).absoluteFilePath()),
                 QUrl::fromLocalFile(QFileInfo(QStringLiteral("two.csv")).absoluteFilePath())});
  QMimeData web;
  web.setUrls({QUrl(QStringLiteral("https://example.com/card.vcf"))});
  const QPoint at = window_->rect().center();
  QDragEnterEvent refused(at, Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window_.get(), &refused);
  EXPECT_FALSE(refused.isAccepted());
  QDragEnterEvent enter(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window_.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window_.get(), &drop);
  for (const char* said :
       {"Добавлено записей: 1. Пропущено: 0.", "Добавлено записей: 1. Пропущено: 0."}) {
    TransferResult* result = Result();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(Summary(*result), said);
    Close(result);
  }
  EXPECT_THAT(PickerItems(), ::testing::ElementsAre("8-(495)-111-11-", "8-(495)-222-22-"));
}

// An export from the menu writes the book in the format of the name or
// the filter; the data file itself is refused and stays as it was.
TEST_F(FileTransfersTest, ExportWritesTheBookAndRefusesTheDataFile) {
  const std::string book = RecordImage({.phone = "8-(912)-345-67-", .first_name = "Ivan"});
  OpenOn(book);
  const struct {
    const char* name;
    const char* said;
    const char* file;
    const char* holds;
  } cases[] = {
      {"out.csv", "Выгружено записей: 1 в ", "out.csv", "Ivan"},
      {"out", "Выгружено записей: 1 в ", "out.vcf", "BEGIN:VCARD"},
      {phonebook::kDataFileName, " — это сам файл записей myZelmo.dat; ничего не записано.",
       phonebook::kDataFileName, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChooseInDialog("ActionExport", "ExportFileDialog", QString::fromUtf8(c.name));
    TransferResult* result = Result();
    ASSERT_NE(result, nullptr);
    EXPECT_THAT(Summary(*result), HasSubstr(c.said));
    if (*c.holds != '\0') EXPECT_THAT(ReadFile(c.file), HasSubstr(c.holds));
    Close(result);
  }
  EXPECT_EQ(ReadFile(phonebook::kDataFileName), book);
}

}  // namespace
}  // namespace ui::testing
