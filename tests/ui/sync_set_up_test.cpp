// The sync set up from the window against a real Radicale: the check tells
// the server's answer and the book it found, a sync with it is the
// window's own, and the sync can be turned off again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "support/radicale.h"
#include "support/record_images.h"
#include "support/scoped_env.h"
#include "sync/background_sync.h"
#include "ui/sync_set_up_dialog.h"
#include "ui/window_fixture.h"

namespace ui::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class SyncSetUpTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (!phonebook::testing::Radicale::Installed()) {
      GTEST_SKIP() << "needs Radicale (Debian package radicale)";
    }
    const std::string here = dir_.path().string();
    // The remembered server and the sync's state go to this folder.
    const auto set = [this](const char* name, const std::optional<std::string>& value) {
      env_.push_back(std::make_unique<phonebook::testing::ScopedEnv>(name, value));
    };
    set("HOME", here);
    set("XDG_CONFIG_HOME", here + "/.config");
    set("XDG_STATE_HOME", here + "/.state");
    // The password store is a real GNOME Keyring on a session bus of the
    // test's own (tests/ui/with_keyring.sh), or none: never the desktop's.
    keyring_ = qEnvironmentVariableIsSet("PHONEBOOK_TEST_KEYRING");
    if (!keyring_) set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ASSERT_TRUE(server_.Start(QString::fromStdString(here)));
    OpenOn(phonebook::testing::RecordImage({.phone = "8-(912)-345-67-", .first_name = "Ivan"}));
    sync_ = std::make_unique<carddav::BackgroundSync>(window_->File(), PhoneBook,
                                                      [this] { return window_->BookMayGrow(); });
    dialog_ = new SyncSetUpDialog(
        [this](carddav::SyncTarget target, carddav::Credentials credentials,
               SyncSetUpDialog::Done done) {
          sync_->SyncAsked(std::move(target), std::move(credentials), std::move(done));
        },
        window_.get());
    dialog_->show();
  }

  void TearDown() override {
    delete dialog_.data();
    sync_.reset();
    WindowTest::TearDown();
    env_.clear();
  }

  template <class Widget>
  Widget* In(const char* name) {
    auto* widget = dialog_->findChild<Widget*>(QLatin1String(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  std::string Answer() { return ToStd(In<QLabel>("Answer")->text()); }
  // Clicks `button` and waits until the answer is no longer `busy`.
  std::string ClickAndWait(const char* button, const char* busy) {
    In<QPushButton>(button)->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Answer() != busy; }, 30000)) << button;
    return Answer();
  }
  void Fill(const QString& address, const QString& password) {
    In<QLineEdit>("Address")->setText(address);
    In<QLineEdit>("User")->setText(QStringLiteral("alice"));
    In<QLineEdit>("Password")->setText(password);
  }

  phonebook::testing::Radicale server_;
  bool keyring_ = false;
  std::vector<std::unique_ptr<phonebook::testing::ScopedEnv>> env_;
  std::unique_ptr<carddav::BackgroundSync> sync_;
  QPointer<SyncSetUpDialog> dialog_;
};

TEST_F(SyncSetUpTest, CheckShowsTheBookThenTheSyncIsTheWindowsAndCanBeTurnedOff) {
  // A wrong password: the server's refusal, and nothing to sync with.
  Fill(server_.ServerUrl(), QStringLiteral("wrong"));
  EXPECT_THAT(ClickAndWait("Check", "Проверяю…"), Not(HasSubstr("Найдена")));
  EXPECT_FALSE(In<QPushButton>("SyncNow")->isEnabled());

  // The server's own address: the user's book found and shown first.
  Fill(server_.ServerUrl(), QStringLiteral("secret"));
  EXPECT_EQ(ClickAndWait("Check", "Проверяю…"),
            "Найдена адресная книга: " + server_.BookUrl().toStdString());
  EXPECT_EQ(In<QComboBox>("Books")->currentText(), server_.BookUrl());
  ASSERT_TRUE(In<QPushButton>("SyncNow")->isEnabled());
  EXPECT_FALSE(carddav::HasRememberedTarget()) << "remembered before it was used";

  // The sync: the entry sent, the book remembered, and the password kept
  // in the password store, or, with none, where to keep it said plainly.
  const std::string synced = ClickAndWait("SyncNow", "Синхронизирую…");
  EXPECT_THAT(synced, HasSubstr("Отправлено записей: 1."));
  const carddav::SecretServiceAnswer kept = carddav::FromSecretService(
      carddav::StoreServer(QUrl(server_.BookUrl())), QStringLiteral("alice"));
  if (keyring_) {
    EXPECT_THAT(synced, Not(HasSubstr("~/.netrc")));
    EXPECT_EQ(kept.password, QStringLiteral("secret"));
  } else {
    EXPECT_THAT(synced, HasSubstr("~/.netrc"));
    EXPECT_FALSE(kept.password.has_value());
  }
  const auto remembered = carddav::RememberedTarget();
  ASSERT_TRUE(remembered.has_value());
  EXPECT_EQ(remembered->url, QUrl(server_.BookUrl()));
  EXPECT_THAT(phonebook::testing::ReadFile(".config/phonebook/sync.ini"), Not(HasSubstr("secret")));

  // Turned off: the address forgotten, the book as it was.
  ASSERT_TRUE(In<QPushButton>("TurnOff")->isVisible());
  In<QPushButton>("TurnOff")->click();
  EXPECT_THAT(Answer(), HasSubstr("Синхронизация отключена"));
  EXPECT_FALSE(carddav::HasRememberedTarget());
  EXPECT_EQ(PickerItems(), std::vector<std::string>{"8-(912)-345-67-"});
}

}  // namespace
}  // namespace ui::testing
