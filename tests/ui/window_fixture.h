// A main window on a data file of the test's own, in a private directory.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>

#include "support/temp_dir.h"
#include "ui/Main.h"
#include "ui/auto_complete_combo_box.h"
#include "ui/fake_message_boxes.h"
#include "ui/masked_number_edit.h"
#include "ui/qt_text.h"

namespace ui::testing {

// Types `text` key by key, as a user does; QTest's own typing knows only ASCII.
inline void TypeText(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() < 0x80) {
      QTest::keyClick(widget, c.toLatin1());
      continue;
    }
    // A key without a name of its own in Qt: its code is its upper-case
    // character, as the X11 platform makes it.
    const int key = c.toUpper().unicode();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
  }
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { PhoneBook.Clear(); }

  void TearDown() override {
    CloseWindow();
    PhoneBook.Clear();
  }

  // Opens the window on a data file holding `file_bytes`.
  void OpenOn(const std::string& file_bytes) {
    phonebook::testing::WriteFile(phonebook::kDataFileName, file_bytes);
    Open();
  }

  // Opens the window on whatever the directory holds, and shows it.
  void Open() {
    window_ = std::make_unique<TfMain>(boxes_);
    window_->ShowCentered();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }

  // Destroys the window, which saves the phone book.
  void CloseWindow() { window_.reset(); }

  template <class Widget>
  Widget* Control(const char* name) {
    auto* widget = window_->findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  AutoCompleteComboBox* Picker() { return Control<AutoCompleteComboBox>("ComboBox1"); }
  MaskedNumberEdit* Number() { return Control<MaskedNumberEdit>("MaskEdit1"); }
  AutoCompleteComboBox* Mobile() { return Control<AutoCompleteComboBox>("ComboBox2"); }
  QLineEdit* Edit(int n) { return Control<QLineEdit>(("Edit" + std::to_string(n)).c_str()); }
  QPushButton* AddButton() { return Control<QPushButton>("Button1"); }
  QPushButton* ExitButton() { return Control<QPushButton>("Button2"); }

  std::vector<std::string> PickerItems() {
    std::vector<std::string> items;
    for (int i = 0; i < Picker()->count(); ++i) items.push_back(ToStd(Picker()->itemText(i)));
    return items;
  }

  // Types into the picker as a keyboard does: to the combo box, which hands
  // the keys to its edit box.
  void TypeIntoPicker(const QString& text) { TypeText(Picker(), text); }

  phonebook::testing::TempWorkingDir dir_;
  FakeMessageBoxes boxes_;
  std::unique_ptr<TfMain> window_;
};

}  // namespace ui::testing
