// «Позвонить» and «Копировать номер»: only a whole number is handed on,
// dialling only where the desktop names a program for tel: links, and the
// copy in the form other programs dial.
#include "ui/phone_actions.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <filesystem>

#include "support/record_images.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/find_dialog.h"
#include "ui/window_fixture.h"

namespace ui::testing {
namespace {

using phonebook::testing::WriteFile;

class PhoneActionsTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    const std::string here = dir_.path().string();
    // The desktop's associations are the test's own: none until it makes one.
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
      std::filesystem::create_directories(here + "/" + name + "/applications");
      env_.push_back(std::make_unique<phonebook::testing::ScopedEnv>(name, here + "/" + name));
    }
  }
  void TearDown() override {
    WindowTest::TearDown();
    env_.clear();
  }
  QAction* Action(const char* name) { return window_->findChild<QAction*>(QLatin1String(name)); }
  // The menu as it is when the user opens it.
  void OpenTheMenu() { emit window_->findChild<QMenu*>(QStringLiteral("BookMenu"))->aboutToShow(); }

  std::vector<std::unique_ptr<phonebook::testing::ScopedEnv>> env_;
};

TEST(PhoneFormsTest, OnlyAWholeNumberHasATelLinkAndACopyForm) {
  const struct {
    const char* shown;
    const char* link;
    const char* copy;
  } cases[] = {
      {"8-(912)-345-67-89", "tel:+79123456789", "+7 912 345-67-89"},
      {"8-(912)-345-67-  ", nullptr, nullptr},
      {"8-(   )-   -  -  ", nullptr, nullptr},
      {"8-(912)-345-67-", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const auto link = TelLinkOf(QString::fromUtf8(c.shown));
    const auto copy = CopyFormOf(QString::fromUtf8(c.shown));
    EXPECT_EQ(link.has_value(), c.link != nullptr);
    EXPECT_EQ(copy.has_value(), c.copy != nullptr);
    if (link) EXPECT_EQ(link->toStdString(), c.link);
    if (copy) EXPECT_EQ(copy->toStdString(), c.copy);
  }
}

TEST_F(PhoneActionsTest, AWholeNumberIsCopiedAndDialledOnlyWithAHandler) {
  OpenOn("");
  Number()->SetValue(QStringLiteral("8-(912)-345-67-89"));
  OpenTheMenu();
  EXPECT_TRUE(Action("ActionCopyNumber")->isEnabled());
  EXPECT_FALSE(Action("ActionDial")->isEnabled()) << "no program for tel: links, yet enabled";
  Action("ActionCopyNumber")->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("+7 912 345-67-89"));

  // A handler of the user's own, as a softphone's package or the user makes it.
  const std::string here = dir_.path().string();
  WriteFile(here + "/XDG_DATA_HOME/applications/dialer.desktop",
            "[Desktop Entry]\nType=Application\nName=Dialer\nExec=dialer %u\n"
            "MimeType=x-scheme-handler/tel;\n");
  OpenTheMenu();
  EXPECT_TRUE(Action("ActionDial")->isEnabled());
  // ...or named in mimeapps.list only.
  std::filesystem::remove(here + "/XDG_DATA_HOME/applications/dialer.desktop");
  OpenTheMenu();
  EXPECT_FALSE(Action("ActionDial")->isEnabled());
  WriteFile(here + "/XDG_CONFIG_HOME/mimeapps.list",
            "[Default Applications]\nx-scheme-handler/tel=org.example.Phone.desktop\n");
  OpenTheMenu();
  EXPECT_TRUE(Action("ActionDial")->isEnabled());
}

// An entry stored without its last two digits is never dialled or copied,
// and the menu says why.
TEST_F(PhoneActionsTest, ANumberWithoutItsLastDigitsSaysSo) {
  OpenOn(phonebook::testing::RecordImage({.phone = "8-(912)-345-67-", .first_name = "Anna"}));
  WriteFile(dir_.path().string() + "/XDG_CONFIG_HOME/mimeapps.list",
            "[Default Applications]\nx-scheme-handler/tel=org.example.Phone.desktop\n");
  Picker()->setCurrentIndex(0);
  emit Picker()->Changed();
  ASSERT_EQ(Edit(1)->text(), QStringLiteral("Anna"));
  OpenTheMenu();
  EXPECT_FALSE(Action("ActionDial")->isEnabled());
  EXPECT_FALSE(Action("ActionCopyNumber")->isEnabled());
  EXPECT_TRUE(Action("ActionDial")->text().contains(QStringLiteral("без двух последних цифр")));
}

// The search dialog's rows offer the same: a whole number copied from its
// row, one stored without its last two digits not.
TEST_F(PhoneActionsTest, ASearchRowsNumberIsCopiedWhenWhole) {
  OpenOn(phonebook::testing::RecordImage({.phone = "8-(495)-000-11-", .first_name = "Anna"}));
  Number()->SetValue(QStringLiteral("8-(912)-345-67-89"));
  Edit(1)->setText(QStringLiteral("Annabel"));
  boxes_.answers = {FakeMessageBoxes::Answer::Yes};
  AddButton()->click();
  ASSERT_EQ(Picker()->count(), 2);
  Action("ActionFind")->trigger();
  auto* dialog = window_->findChild<FindDialog*>();
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QLineEdit*>(QStringLiteral("FindText"))->setText(QStringLiteral("anna"));
  auto* results = dialog->findChild<QTableView*>(QStringLiteral("FoundEntries"));
  ASSERT_TRUE(QTest::qWaitFor([results] { return results->model()->rowCount() == 2; }));
  auto* copy = dialog->findChild<QAction*>(QStringLiteral("CopyRowNumber"));
  ASSERT_NE(copy, nullptr);
  const struct {
    int row;
    bool copied;
  } rows[] = {{0, false}, {1, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row);
    QGuiApplication::clipboard()->clear();
    results->selectRow(r.row);
    EXPECT_EQ(copy->isEnabled(), r.copied);
    copy->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              r.copied ? QStringLiteral("+7 912 345-67-89") : QString());
  }
  dialog->reject();
}

}  // namespace
}  // namespace ui::testing
