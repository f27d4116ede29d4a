#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>
#include <QTranslator>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "app/qt_texts.h"
#include "app/quit_signals.h"
#include "exchange/entry_text.h"
#include "support/entries.h"
#include "support/record_images.h"
#include "ui/window_fixture.h"

namespace ui::testing {
namespace {

using app::QuitOnSignals;

using phonebook::testing::EntryWithPhone;
using phonebook::testing::ReadFile;
using phonebook::testing::RecordImage;
using ::testing::ElementsAre;
using Kind = FakeMessageBoxes::Kind;

std::string ThreeEntries() {
  return RecordImage({.phone = "8-(912)-345-67-", .first_name = "A"}) +
         RecordImage({.phone = "8-(495)-000-11-", .first_name = "B"}) +
         RecordImage({.phone = "8-(912)-999-00-", .first_name = "C"});
}

using MainWindowTest = WindowTest;

TEST_F(MainWindowTest, StartsWithBlankFieldsAndNothingSelected) {
  OpenOn("");
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("Персональный телефонный справочник"));
  EXPECT_EQ(Control<QWidget>("ClientArea")->size(), QSize(376, 298));
  EXPECT_EQ(ToStd(Number()->Value()), "8-(   )-   -  -  ");
  EXPECT_EQ(Mobile()->currentIndex(), -1);
  EXPECT_EQ(Mobile()->currentText(), QString());
  EXPECT_EQ(Mobile()->count(), 2);
  EXPECT_EQ(Picker()->count(), 0);
  EXPECT_EQ(Picker()->currentText(), QString());
  for (int n = 1; n <= 4; ++n) EXPECT_TRUE(Edit(n)->text().isEmpty()) << n;
}

// The menu bar sits above the client area, which keeps its size and every
// control at its place; the window is the two.
TEST_F(MainWindowTest, TheMenuBarLeavesTheClientAreaAsItIs) {
  OpenOn("");
  auto* client = Control<QWidget>("ClientArea");
  auto* menu = Control<QMenuBar>("MenuBar");
  ASSERT_TRUE(client != nullptr && menu != nullptr);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(client->size(), QSize(376, 298));
  EXPECT_EQ(client->y(), menu->geometry().bottom() + 1);
  EXPECT_EQ(window_->size(), QSize(376, 298 + menu->height()));
  const struct {
    const char* name;
    QRect geometry;
  } controls[] = {
      {"Label1", {8, 8, 46, 13}},      {"ComboBox1", {8, 32, 185, 21}},
      {"Label2", {8, 64, 67, 13}},     {"MaskEdit1", {80, 64, 110, 21}},
      {"Label3", {8, 96, 67, 13}},     {"ComboBox2", {88, 96, 105, 21}},
      {"Label4", {8, 136, 22, 13}},    {"Edit1", {88, 128, 161, 21}},
      {"Label5", {8, 168, 48, 13}},    {"Edit2", {88, 160, 161, 21}},
      {"Label6", {8, 200, 49, 13}},    {"Edit3", {88, 192, 161, 21}},
      {"Label7", {8, 232, 32, 13}},    {"Edit4", {88, 224, 273, 21}},
      {"Button1", {56, 264, 121, 25}}, {"Button2", {192, 264, 121, 25}},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(c.name);
    QWidget* control = Control<QWidget>(c.name);
    if (control == nullptr) continue;
    EXPECT_EQ(control->parentWidget(), client);
    EXPECT_EQ(control->geometry(), c.geometry);
  }
}

// Every menu and item, as a screen reader reads it (the text without its
// mnemonic) and with its keys.
TEST_F(MainWindowTest, MenusNameEachItemAndItsKeys) {
  OpenOn("");
  auto* bar = Control<QMenuBar>("MenuBar");
  ASSERT_NE(bar, nullptr);
  QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(bar);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->role(), QAccessible::MenuBar);
  std::vector<std::string> menus;
  for (int i = 0; i < reader->childCount(); ++i) {
    menus.push_back(ToStd(reader->child(i)->text(QAccessible::Name)));
  }
  EXPECT_THAT(menus, ElementsAre("Справочник", "Синхронизация", "Справка"));
  const struct {
    const char* action;
    const char* name;
    QKeySequence keys;
  } items[] = {
      {"ActionFind", "Найти…", QKeySequence(Qt::CTRL | Qt::Key_F)},
      {"ActionImport", "Импорт…", {}},
      {"ActionExport", "Экспорт…", {}},
      {"ActionExit", "Выход", QKeySequence(Qt::CTRL | Qt::Key_Q)},
      {"ActionSyncNow", "Синхронизировать сейчас", {}},
      {"ActionSyncSetUp", "Настроить…", {}},
      {"ActionAbout", "О программе", {}},
  };
  for (const auto& c : items) {
    SCOPED_TRACE(c.action);
    // A failing row ends its own check only: the rows after it are checked too.
    [&] {
      auto* action = window_->findChild<QAction*>(QLatin1String(c.action));
      ASSERT_NE(action, nullptr);
      ASSERT_FALSE(action->associatedObjects().isEmpty());
      auto* menu = qobject_cast<QMenu*>(action->associatedObjects().constFirst());
      ASSERT_NE(menu, nullptr);
      QAccessibleInterface* in_menu = QAccessible::queryAccessibleInterface(menu);
      QStringList names;
      for (int i = 0; i < in_menu->childCount(); ++i) {
        names.push_back(in_menu->child(i)->text(QAccessible::Name));
      }
      EXPECT_TRUE(names.contains(QString::fromUtf8(c.name))) << ToStd(names.join(u'|'));
      if (!c.keys.isEmpty()) EXPECT_TRUE(action->shortcuts().contains(c.keys));
    }();
  }
}

// What a screen reader is told: the window is a frame named by its caption,
// and each input is named by its label, which is tied to it.
TEST_F(MainWindowTest, ScreenReadersFindEachInputByItsLabel) {
  OpenOn("");
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(window_.get());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->role(), QAccessible::Window);
  EXPECT_EQ(window->text(QAccessible::Name), window_->windowTitle());

  const struct {
    QWidget* input;
    const char* label;
  } inputs[] = {
      {Picker(), "Телефон"}, {Number(), "№ телефона"}, {Mobile(), "Мобильный?"}, {Edit(1), "Имя"},
      {Edit(2), "Отчество"}, {Edit(3), "Фамилия"},     {Edit(4), "Адрес"},
  };
  for (const auto& c : inputs) {
    SCOPED_TRACE(c.label);
    // A failing row ends its own check only: the rows after it are checked too.
    [&] {
      QAccessibleInterface* input = QAccessible::queryAccessibleInterface(c.input);
      ASSERT_NE(input, nullptr) << c.label;
      EXPECT_EQ(ToStd(input->text(QAccessible::Name)), c.label);
      const auto labels = input->relations(QAccessible::Label);
      ASSERT_EQ(labels.size(), 1) << c.label;
      EXPECT_EQ(ToStd(labels.front().first->text(QAccessible::Name)), c.label);
    }();
  }
}

// The captions an export's header and the search's columns are made of
// are the labels the window shows, field by field: a label changed in the
// form alone would part an export from its own import.
TEST_F(MainWindowTest, FieldLabelsAreTheEntryCaptions) {
  OpenOn("");
  QWidget* const fields[] = {Number(), Mobile(), Edit(1), Edit(2), Edit(3), Edit(4)};
  ASSERT_EQ(std::size(fields), static_cast<std::size_t>(exchange::kEntryFields));
  for (int field = 0; field < exchange::kEntryFields; ++field) {
    QLabel* label = nullptr;
    for (QLabel* candidate : window_->findChildren<QLabel*>()) {
      if (candidate->buddy() == fields[field]) label = candidate;
    }
    ASSERT_NE(label, nullptr) << field;
    EXPECT_EQ(label->text(), exchange::EntryCaptions().at(field)) << field;
  }
}

TEST_F(MainWindowTest, ListsStoredNumbersInFileOrderWithNoneSelected) {
  OpenOn(ThreeEntries());
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_THAT(PickerItems(), ElementsAre("8-(912)-345-67-", "8-(495)-000-11-", "8-(912)-999-00-"));
  EXPECT_EQ(Picker()->currentIndex(), -1);
  EXPECT_EQ(Picker()->currentText(), QString());
  EXPECT_TRUE(Edit(1)->text().isEmpty());
}

TEST_F(MainWindowTest, MissingFileIsReportedBeforeTheWindowShows) {
  bool window_visible = true;
  boxes_.on_show = [&](const auto&) { window_visible = fMain != nullptr && fMain->isVisible(); };
  Open();
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].kind, Kind::Error);
  EXPECT_EQ(boxes_.shown[0].text, QStringLiteral("File not found."));
  EXPECT_FALSE(window_visible);
  EXPECT_EQ(Picker()->count(), 0);
}

constexpr char kReadOnlySaid[] =
    "Файл myZelmo.dat открыт только для чтения: записи в нём можно смотреть, но добавить "
    "новые нельзя.";
constexpr char kNotPhoneBookSaid[] =
    "Файл myZelmo.dat — не файл телефонного справочника: программа ничего в него не "
    "записывает.";

TEST_F(MainWindowTest, FailedLoadLeavesThePickerEmptyAndTheFileAlone) {
  std::filesystem::create_directory(phonebook::kDataFileName);
  Open();
  EXPECT_EQ(Picker()->count(), 0);
  CloseWindow();
  // The save refuses too, so the user sees both, and the folder is untouched.
  EXPECT_THAT(boxes_.Texts(), ElementsAre("File access denied.", "File access denied."));
  EXPECT_TRUE(std::filesystem::is_empty(phonebook::kDataFileName));
}

// A write cut short left a tail of anything behind three whole entries:
// they are shown without a word, and the exit cuts the tail.
TEST_F(MainWindowTest, DamagedTailIsDroppedWithoutAWord) {
  std::string tail;
  for (int i = 0; i < 40; ++i) tail += static_cast<char>(i);
  OpenOn(ThreeEntries() + tail);
  EXPECT_EQ(Picker()->count(), 3);
  CloseWindow();
  EXPECT_THAT(boxes_.Texts(), ElementsAre());
  EXPECT_EQ(ReadFile(phonebook::kDataFileName), ThreeEntries());
}

// Another kind of file under the data file's name: its whole records are
// shown, the user is told at once, and not a byte of it changes.
TEST_F(MainWindowTest, FileThatIsNotAPhoneBookIsShownAndSaidAtOnce) {
  std::string notes;
  while (notes.size() < 3 * phonebook::kRecordSize) notes += "Не забыть позвонить.\n";
  notes.resize(3 * phonebook::kRecordSize);
  OpenOn(notes);
  EXPECT_EQ(Picker()->count(), 3);
  EXPECT_THAT(boxes_.Texts(), ElementsAre(kNotPhoneBookSaid));
  CloseWindow();
  EXPECT_EQ(boxes_.shown.size(), 1u) << "the exit had nothing to write and said so";
  EXPECT_EQ(ReadFile(phonebook::kDataFileName), notes);
}

TEST_F(MainWindowTest, FailedSaveIsReportedAfterTheWindowIsGone) {
  OpenOn(ThreeEntries());
  chmod(phonebook::kDataFileName, 0444);
  PhoneBook.Append(EntryWithPhone("8-(912)-000-00-"));  // left for the exit to write
  bool window_visible = true;
  // The save runs as the window is destroyed, when only fMain still reaches it.
  boxes_.on_show = [&](const auto&) { window_visible = fMain == nullptr || fMain->isVisible(); };
  CloseWindow();
  EXPECT_THAT(boxes_.Texts(), ElementsAre(kReadOnlySaid));
  EXPECT_FALSE(window_visible);
  EXPECT_EQ(fMain, nullptr);
  EXPECT_EQ(ReadFile(phonebook::kDataFileName), ThreeEntries());
}

TEST_F(MainWindowTest, TabVisitsTheControlsInOrder) {
  OpenOn("");
  const char* order[] = {"ComboBox1", "MaskEdit1", "ComboBox2", "Edit1",   "Edit2",
                         "Edit3",     "Edit4",     "Button1",   "Button2", "ComboBox1"};
  Picker()->setFocus();
  for (const char* name : order) {
    QWidget* focus = QApplication::focusWidget();
    // An editable combo box hands its focus to its edit box.
    while (focus != nullptr && focus->objectName().isEmpty()) focus = focus->parentWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(ToStd(focus->objectName()), name);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
}

TEST_F(MainWindowTest, EveryWayOfClosingSaves) {
  const std::vector<std::pair<const char*, std::function<void(TfMain&)>>> ways = {
      {"exit button",
       [](TfMain& w) { QTest::mouseClick(w.findChild<QPushButton*>("Button2"), Qt::LeftButton); }},
      {"close button", [](TfMain& w) { w.close(); }},
      {"Ctrl+Q",
       [](TfMain& w) {
         w.findChild<QWidget*>("Edit1")->setFocus();
         QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
       }},
      // With a Russian layout the key where Q is bears "Й".
      {"Ctrl and the key of Q, Russian layout",
       [](TfMain& w) {
         QKeyEvent press(QEvent::KeyPress, 0x0419, Qt::ControlModifier, /*nativeScanCode=*/24,
                         /*nativeVirtualKey=*/0x6ca, 0, QStringLiteral("й"));
         QApplication::sendEvent(w.findChild<QWidget*>("Edit1"), &press);
       }},
      {"SIGTERM", [](TfMain&) { std::raise(SIGTERM); }},
      {"SIGHUP", [](TfMain&) { std::raise(SIGHUP); }},
  };
  for (const auto& [way, close] : ways) {
    std::filesystem::remove(phonebook::kDataFileName);
    boxes_.shown.clear();
    PhoneBook.Clear();
    Open();
    PhoneBook.Append(EntryWithPhone("8-(111)-222-33-"));
    {
      QuitOnSignals quit_on_signals;
      quit_on_signals.Watch(window_.get());
      close(*window_);
      EXPECT_TRUE(QTest::qWaitFor([&] { return !window_->isVisible(); }, 5000)) << way;
    }
    CloseWindow();
    EXPECT_EQ(ReadFile(phonebook::kDataFileName), RecordImage({.phone = "8-(111)-222-33-"})) << way;
  }
}

// Return and keypad Enter press the focused button as a click does.
TEST_F(MainWindowTest, EnterPressesTheFocusedButton) {
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    boxes_.shown.clear();
    OpenOn("");
    AddButton()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), key);
    EXPECT_THAT(boxes_.Texts(), ElementsAre("Впишите номер телефона!")) << key;

    ExitButton()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), key);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window_->isVisible(); }, 5000)) << key;
    CloseWindow();
  }
}

TEST_F(MainWindowTest, AfterAQuitSignalNoBoxWaitsForAnAnswer) {
  OpenOn("");
  QtMessageBoxes real([this] { return static_cast<QWidget*>(window_.get()); });
  {
    QuitOnSignals quit_on_signals([&real] { real.StopAsking(); });
    quit_on_signals.Watch(window_.get());
    std::raise(SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor([&] { return quit_on_signals.Requested(); }, 5000));
  }
  // Any box would wait here for ever: none is shown. The question is
  // answered Cancel; the error and the notice go to standard error.
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  std::FILE* caught = std::tmpfile();
  ASSERT_NE(caught, nullptr);
  dup2(fileno(caught), STDERR_FILENO);
  const MessageBoxes::Answer answer = real.Question(QStringLiteral("?"), QStringLiteral("!"));
  real.Error(QStringLiteral("File access denied."));
  real.Notice(QStringLiteral("Notice"));
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::rewind(caught);
  std::string printed;
  for (int c; (c = std::fgetc(caught)) != EOF;) printed += static_cast<char>(c);
  std::fclose(caught);
  EXPECT_EQ(answer, MessageBoxes::Answer::Cancel);
  const std::string title = ToStd(ApplicationTitle());
  EXPECT_EQ(printed, title + ": File access denied.\n" + title + ": Notice\n");
}

// The question about an add leaves the window in sight, with the number and
// the name it asks about: below the window, where the screen has room.
TEST_F(MainWindowTest, TheQuestionLeavesTheEntryItAsksAboutInSight) {
  OpenOn("");
  window_->move(200, 80);
  QtMessageBoxes real([this] { return static_cast<QWidget*>(window_.get()); });
  QRect asked;
  QRect window;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    asked = box->frameGeometry();
    window = window_->frameGeometry();
    box->done(QMessageBox::No);
  });
  EXPECT_EQ(real.Question(QStringLiteral("Вы уверены, что хотите сохранить этот телефон?"),
                          QStringLiteral("Подтверждение")),
            MessageBoxes::Answer::No);
  ASSERT_FALSE(asked.isEmpty()) << "no question was shown";
  EXPECT_FALSE(asked.intersects(window)) << "the question covers the window";
  EXPECT_GT(asked.top(), window.bottom());
}

TEST_F(MainWindowTest, QuitSignalClosesAnOpenQuestionFirst) {
  OpenOn("");
  QuitOnSignals quit_on_signals;
  quit_on_signals.Watch(window_.get());
  QtMessageBoxes real([this] { return static_cast<QWidget*>(window_.get()); });
  QTimer::singleShot(0, [] { std::raise(SIGTERM); });
  EXPECT_EQ(real.Question(QStringLiteral("?"), QStringLiteral("!")), MessageBoxes::Answer::Cancel);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window_->isVisible(); }, 5000));
}

TEST_F(MainWindowTest, QuitSignalDuringTheStartUpErrorBoxEndsThroughTheSave) {
  QuitOnSignals quit_on_signals;
  QtMessageBoxes real([] { return static_cast<QWidget*>(fMain); });
  QTimer::singleShot(0, [] { std::raise(SIGTERM); });
  {
    TfMain window(real);  // no data file: the error box waits for an answer
    quit_on_signals.Watch(&window);
    EXPECT_TRUE(quit_on_signals.Requested());
    EXPECT_FALSE(window.isVisible());
  }
  EXPECT_TRUE(std::filesystem::exists(phonebook::kDataFileName));
}

// The box a wait is shown in: up while the window goes on painting, gone
// the moment its condition holds, or when the user stops waiting.
TEST_F(MainWindowTest, WaitBoxLetsTheWindowPaintAndEndsWhenDoneOrToldNotTo) {
  OpenOn("");
  QtMessageBoxes real([this] { return static_cast<QWidget*>(window_.get()); });
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  window_->installEventFilter(&counter);
  const auto wait_box = [] {
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  };
  QString shown;
  bool free = false;
  QTimer::singleShot(50, [&] {
    if (QMessageBox* box = wait_box()) shown = box->text();
    window_->update();
  });
  QTimer::singleShot(300, [&] { free = true; });
  EXPECT_TRUE(real.WaitFor(QStringLiteral("Жду"), [&] { return free; }));
  EXPECT_EQ(shown, QStringLiteral("Жду"));
  EXPECT_GT(counter.paints, 0) << "the window did not paint while the box was up";
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  QTimer::singleShot(50, [&] {
    QMessageBox* box = wait_box();
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().front()->text(), QStringLiteral("Не ждать"));
    box->buttons().front()->click();
  });
  EXPECT_FALSE(real.WaitFor(QStringLiteral("Жду"), [] { return false; }));
}

// Qt's own buttons read in Russian whatever the locale, as the question
// above them does (a minimal install runs under the C locale).
TEST(QtTextsTest, TheQuestionsButtonsAreRussianUnderAnyLocale) {
  const QLocale before;
  QLocale::setDefault(QLocale::c());
  QTranslator* russian = app::InstallRussianQtTexts(*QCoreApplication::instance());
  ASSERT_NE(russian, nullptr) << "Qt's Russian translations are not installed";
  QMessageBox box(QMessageBox::Question, QStringLiteral("?"), QStringLiteral("?"),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  QStringList texts;
  for (QAbstractButton* button : box.buttons()) texts.push_back(button->text().remove(u'&'));
  QCoreApplication::removeTranslator(russian);
  QLocale::setDefault(before);
  texts.sort();
  EXPECT_EQ(texts,
            (QStringList{QStringLiteral("Да"), QStringLiteral("Нет"), QStringLiteral("Отмена")}));
}

TEST(ErrorBoxTextTest, AddsAFullStopAfterCharactersThatSortAfterIt) {
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"File not found", "File not found."},
      {"I/O error 103", "I/O error 103."},
      {"Done.", "Done."},
      {"Stop!", "Stop!"},  // "!" sorts before "."
      {"Ends with -", "Ends with -"},
      {"Ends with /", "Ends with /."},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToStd(ErrorBoxText(QString::fromUtf8(c.message))), c.shown) << c.message;
  }
  EXPECT_EQ(ErrorBoxText(QStringLiteral("Ошибка")), QStringLiteral("Ошибка."));
}

// An error raised while undoing an earlier one: one box names both, the
// earlier first, then the one that ended the action.
TEST(ReportErrorTest, ShowsANestedErrorBeforeTheOneThatCarriesIt) {
  FakeMessageBoxes boxes;
  RunReportingErrors(boxes, [] {
    try {
      throw phonebook::IoError(phonebook::kNoRoomOnDisk);
    } catch (const phonebook::IoError&) {
      std::throw_with_nested(phonebook::IoError(phonebook::kDeviceError));
    }
  });
  EXPECT_THAT(boxes.Texts(),
              ElementsAre("I/O error 112; отменить запись тоже не удалось: I/O error 1117."));
}

TEST(ApplicationTitleTest, IsTheProgramNameUpToItsFirstDot) {
  const struct {
    const char* path;
    const char* title;
  } cases[] = {
      {"/usr/bin/phonebook", "phonebook"},
      {"/opt/x/PhoneBook", "Phonebook"},
      {"/opt/x/MyZelmo.Tool.exe", "Myzelmo"},
      {"relative/PROJECT1.EXE", "Project1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToStd(ApplicationTitleFor(QString::fromUtf8(c.path))), c.title) << c.path;
  }
}

}  // namespace
}  // namespace ui::testing
