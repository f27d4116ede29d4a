// Adding entries with the add button: the checks, the question, the
// refusal of stored numbers, and what the window shows afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QTimer>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "support/entries.h"
#include "support/file_size_limit.h"
#include "support/lock_holder_process.h"
#include "support/record_images.h"
#include "support/small_disk.h"
#include "ui/window_fixture.h"

namespace ui::testing {
namespace {

using phonebook::testing::Bytes;
using phonebook::testing::FileSizeLimit;
using phonebook::testing::KeepingFullNumber;
using phonebook::testing::ReadFile;
using phonebook::testing::RecordFields;
using phonebook::testing::RecordImage;
using phonebook::testing::SmallDisk;
using ::testing::ElementsAre;
using Answer = MessageBoxes::Answer;

const char kQuestion[] = "Вы уверены, что хотите сохранить этот телефон?";
// The stored form of a number has 15 characters and stops before the last two digits, so every
// full number that begins with 8-(495)-111-22- collides with this entry.
const std::string kStored = RecordImage({.phone = "8-(495)-111-22-", .first_name = "Old"});

// Works the window as a user would: keys into the number field, a mouse click on the add button.
// The boxes come up within that click, so answers and the on_show hook must be set before
// ClickAdd; afterwards the boxes, the book, the file and the inputs can be checked at once.
class AddEntryTest : public WindowTest {
 protected:
  // Takes only the digits a user types, as the mask supplies the leading 8 and the punctuation:
  // 9123456789 becomes 8-(912)-345-67-89. The other fields are set directly, and those left out
  // are emptied, so nothing stays from an earlier call.
  void Fill(const char* number_keys, const QString& first, const QString& patronymic = {},
            const QString& surname = {}, const QString& address = {}) {
    Number()->setFocus();
    // Typing starts at the cursor, so it is put at the front first; from anywhere else the digits
    // would land in the wrong places.
    Number()->setCursorPosition(0);
    QTest::keyClicks(Number(), QString::fromLatin1(number_keys));
    Edit(1)->setText(first);
    Edit(2)->setText(patronymic);
    Edit(3)->setText(surname);
    Edit(4)->setText(address);
  }

  void ClickAdd() { QTest::mouseClick(AddButton(), Qt::LeftButton); }

  // Gives an empty name when nothing has the focus, so a comparison fails with a message instead
  // of going through a null pointer.
  std::string FocusName() {
    QWidget* focus = QApplication::focusWidget();
    return focus != nullptr ? ToStd(focus->objectName()) : "";
  }
};

// One add into a book that already holds kStored: what is put in, what is answered, and what must
// follow. A member left out of a case means that nothing of the kind is expected, or, for the
// focus, that it is not checked.
struct AddCase {
  const char* name = "";
  const char* number_keys = "";
  QString first_name{};
  QString address{};
  std::optional<int> mobile_row{};  // nothing: the selector is not touched
  std::vector<Answer> answers{};
  std::vector<std::string> boxes{};
  std::optional<RecordFields> stored{};  // nothing: no entry is added
  const char* full_number = nullptr;     // shown when the entry is picked, when kept
  const char* focus = nullptr;           // where the focus is afterwards, when it matters
};

void PrintTo(const AddCase& c, std::ostream* os) { *os << c.name; }

class AddCaseTest : public AddEntryTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddCaseTest, ChecksAsksAndStores) {
  const AddCase& c = GetParam();
  OpenOn(kStored);
  Fill(c.number_keys, c.first_name, {}, {}, c.address);
  // Row 0 is yes and row 1 is no. Leaving the selector alone is a case of its own: it shows
  // nothing in a new window, and the entry is then stored as not mobile.
  if (c.mobile_row) Mobile()->setCurrentIndex(*c.mobile_row);
  boxes_.answers.assign(c.answers.begin(), c.answers.end());

  ClickAdd();

  // Turned into std::string so that a failed comparison prints readable text.
  std::vector<std::string> texts;
  for (const QString& text : boxes_.Texts()) texts.push_back(ToStd(text));
  EXPECT_EQ(texts, c.boxes);
  EXPECT_TRUE(boxes_.answers.empty()) << "the question was not asked";
  if (c.stored) {
    // Stops the test here if the entry is missing, since At(1) is read next.
    ASSERT_EQ(PhoneBook.Count(), 2u);
    const std::string image = RecordImage(*c.stored);
    // A number typed in full leaves its last two digits in the record beside the 15 stored
    // characters; one typed with gaps leaves the plain image.
    EXPECT_EQ(Bytes(PhoneBook.At(1)),
              c.full_number ? KeepingFullNumber(image, c.full_number) : image);
    // Picked, the entry shows every digit it keeps.
    Picker()->setCurrentIndex(1);
    // Qt sends activated only when a user picks an item, not for setCurrentIndex, so the test
    // sends it itself.
    emit Picker()->activated(1);
    const std::string shown(c.full_number ? std::string_view(c.full_number) : c.stored->phone);
    // The field's value has 17 characters, as in 8-(912)-345-68-00. An entry without kept digits
    // has 15, and is compared with two spaces added.
    EXPECT_EQ(ToStd(Number()->Value()), shown + std::string(17 - shown.size(), ' '));
  } else {
    EXPECT_EQ(PhoneBook.Count(), 1u);
    EXPECT_EQ(Edit(1)->text(), c.first_name) << "the fields keep their content";
  }
  if (c.focus) {
    EXPECT_EQ(FocusName(), c.focus);
  }
}

// The notice names the stored form, so the keys 9123456800 are reported without their final 00.
const std::string kAdded = "Телефон 8-(912)-345-68- добавлен!";

// With both number and name missing only the number is asked for, so that check comes first; a
// name of spaces counts as a name. In the keys 9)5 the bracket moves the cursor past the area
// code, which puts the 5 at the start of the next group. Names are stored in Windows-1251, one
// byte a letter: 25 letters Ж are cut to 20 bytes C6, and a character that the code page lacks
// becomes a question mark.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddCaseTest,
    ::testing::Values(
        AddCase{.name = "BlankNumberAndEmptyNameAsksForTheNumberOnly",
                .number_keys = "",
                .boxes = {"Впишите номер телефона!"},
                .focus = "MaskEdit1"},
        AddCase{.name = "EmptyNameIsRefused",
                .number_keys = "9123456800",
                .boxes = {"Впишите имя владельца телефона!"},
                .focus = "Edit1"},
        AddCase{.name = "NameOfSpacesPasses",
                .number_keys = "9123456800",
                .first_name = "  ",
                .answers = {Answer::Yes},
                .boxes = {kQuestion, kAdded},
                .stored = RecordFields{.phone = "8-(912)-345-68-", .first_name = "  "},
                .full_number = "8-(912)-345-68-00"},
        AddCase{.name = "NoChangesNothing",
                .number_keys = "9123456800",
                .first_name = "Ivan",
                .answers = {Answer::No},
                .boxes = {kQuestion}},
        AddCase{.name = "CancelChangesNothing",
                .number_keys = "9123456800",
                .first_name = "Ivan",
                .answers = {Answer::Cancel},
                .boxes = {kQuestion}},
        AddCase{.name = "NumberWithGapsIsStoredWithSpaces",
                .number_keys = "9)5",
                .first_name = "Ivan",
                .answers = {Answer::Yes},
                .boxes = {kQuestion, "Телефон 8-(9  )-5  -  - добавлен!"},
                .stored = RecordFields{.phone = "8-(9  )-5  -  -", .first_name = "Ivan"}},
        AddCase{.name = "FullNumberKeepsItsLastTwoDigitsBesideItsStoredForm",
                .number_keys = "9123456789",
                .first_name = "Ivan",
                .answers = {Answer::Yes},
                .boxes = {kQuestion, "Телефон 8-(912)-345-67- добавлен!"},
                .stored = RecordFields{.phone = "8-(912)-345-67-", .first_name = "Ivan"},
                .full_number = "8-(912)-345-67-89"},
        AddCase{.name = "LongTextsAreCut",
                .number_keys = "9123456800",
                .first_name = QString(25, u'Ж'),
                .address = QString(60, u'a'),
                .answers = {Answer::Yes},
                .boxes = {kQuestion, kAdded},
                .stored = RecordFields{.phone = "8-(912)-345-68-",
                                       .first_name = std::string_view("\xC6\xC6\xC6\xC6\xC6"
                                                                      "\xC6\xC6\xC6\xC6\xC6"
                                                                      "\xC6\xC6\xC6\xC6\xC6"
                                                                      "\xC6\xC6\xC6\xC6\xC6"),
                                       .address = std::string_view(
                                           "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")},
                .full_number = "8-(912)-345-68-00"},
        AddCase{
            .name = "CharactersOutsideTheCodePageBecomeQuestionMarks",
            .number_keys = "9123456800",
            .first_name = QStringLiteral("Иван✓ë"),
            .answers = {Answer::Yes},
            .boxes = {kQuestion, kAdded},
            .stored = RecordFields{.phone = "8-(912)-345-68-", .first_name = "\xC8\xE2\xE0\xED??"},
            .full_number = "8-(912)-345-68-00"},
        AddCase{
            .name = "YesMeansMobile",
            .number_keys = "9123456800",
            .first_name = "Ivan",
            .mobile_row = 0,
            .answers = {Answer::Yes},
            .boxes = {kQuestion, kAdded},
            .stored = RecordFields{.phone = "8-(912)-345-68-", .mobile = 1, .first_name = "Ivan"},
            .full_number = "8-(912)-345-68-00"},
        AddCase{.name = "NoMeansNotMobile",
                .number_keys = "9123456800",
                .first_name = "Ivan",
                .mobile_row = 1,
                .answers = {Answer::Yes},
                .boxes = {kQuestion, kAdded},
                .stored = RecordFields{.phone = "8-(912)-345-68-", .first_name = "Ivan"},
                .full_number = "8-(912)-345-68-00"}));

TEST_F(AddEntryTest, NumberDifferingOnlyInItsLastTwoDigitsIsRefusedAfterTheQuestion) {
  OpenOn(kStored);
  // Only the last two digits, 99, are new. They are not part of the stored form, so the number
  // counts as one already there.
  Fill("4951112299", "New", "P", "S", "A");
  boxes_.answers = {Answer::Yes};
  // Gives the focus a known place, so that the check at the end shows that the refusal did not
  // move it.
  AddButton()->setFocus();
  ClickAdd();
  EXPECT_THAT(boxes_.Texts(), ElementsAre(kQuestion, "Такой номер уже есть!"));
  EXPECT_EQ(PhoneBook.Count(), 1u);
  EXPECT_EQ(ToStd(Number()->Value()), "8-(495)-111-22-99");
  EXPECT_EQ(Edit(1)->text(), QStringLiteral("New"));
  EXPECT_EQ(Edit(4)->text(), QStringLiteral("A"));
  EXPECT_EQ(FocusName(), "Button1");
}

TEST_F(AddEntryTest, ChosenEntryAddedAgainIsRefusedAsStored) {
  OpenOn(kStored);
  // Picking the entry fills the inputs from it, so the click below offers the very number that is
  // stored.
  Picker()->setCurrentIndex(0);
  emit Picker()->activated(0);
  boxes_.answers = {Answer::Yes};
  ClickAdd();
  EXPECT_THAT(boxes_.Texts(), ElementsAre(kQuestion, "Такой номер уже есть!"));
  EXPECT_EQ(PhoneBook.Count(), 1u);
}

TEST_F(AddEntryTest, AfterAnAddTheInputsAreResetAndThePickerListsTheNewNumberLast) {
  OpenOn(kStored);
  Picker()->setFocus();
  // Text typed into the picker is the user's own and must outlive the relisting that follows an
  // add.
  TypeIntoPicker(QStringLiteral("7"));
  // Fills every text input, so that each one has something to lose in the reset.
  Fill("9123456789", "Ivan", "Ivanovich", "Ivanov", "Moscow");
  boxes_.answers = {Answer::Yes};
  ClickAdd();

  EXPECT_THAT(boxes_.Texts(), ElementsAre(kQuestion, "Телефон 8-(912)-345-67- добавлен!"));
  // The empty mask: the leading 8 and the punctuation stay, the digits are spaces.
  EXPECT_EQ(ToStd(Number()->Value()), "8-(   )-   -  -  ");
  EXPECT_EQ(Mobile()->currentIndex(), 0);
  EXPECT_EQ(ToStd(Mobile()->currentText()), "Да");
  for (int n = 1; n <= 4; ++n) EXPECT_TRUE(Edit(n)->text().isEmpty()) << n;
  EXPECT_THAT(PickerItems(), ElementsAre("8-(495)-111-22-", "8-(912)-345-67-"));
  // The new number is listed but not picked.
  EXPECT_EQ(Picker()->currentIndex(), -1);
  EXPECT_EQ(ToStd(Picker()->currentText()), "7");
  EXPECT_EQ(FocusName(), "MaskEdit1") << "the next number needs a click first";
}

TEST_F(AddEntryTest, ThreeAddsInARowAreListedAndSavedInOrder) {
  Open();  // no data file yet
  ASSERT_THAT(boxes_.Texts(), ElementsAre("File not found."));
  const char* numbers[] = {"9000000000", "9000000100", "9000000200"};
  // The notice is a promise: when it shows, the entry is in the file.
  int notices_with_entry_on_disk = 0;
  // Runs while a box is being shown, before ClickAdd returns, so the file is looked at in the very
  // moment the user is told of the add.
  boxes_.on_show = [&](const FakeMessageBoxes::Box& box) {
    if (box.kind != FakeMessageBoxes::Kind::Notice) return;
    // Counts bytes, not letters: in UTF-8 the seven Cyrillic letters and the space take 15 bytes,
    // and the next 15 are the stored form of the number.
    const std::string stored = ToStd(box.text).substr(std::string("Телефон ").size(), 15);
    if (ReadFile(phonebook::kDataFileName).find(stored) != std::string::npos) {
      ++notices_with_entry_on_disk;
    }
  };
  for (const char* number : numbers) {
    Fill(number, QStringLiteral("Имя"));
    // Each question uses up an answer, so every add needs a new one.
    boxes_.answers = {Answer::Yes};
    ClickAdd();
  }
  EXPECT_THAT(PickerItems(), ElementsAre("8-(900)-000-00-", "8-(900)-000-01-", "8-(900)-000-02-"));
  EXPECT_EQ(notices_with_entry_on_disk, 3);

  // The first entry is stored as not mobile: the selector showed nothing
  // yet. After each add it shows "Да", so the others are mobile. Each is
  // in the file as soon as its notice shows; the exit adds nothing.
  const std::string name = "\xC8\xEC\xFF";  // "Имя"
  // The file is the records laid end to end in the order of the adds, with nothing before, between
  // or after them.
  const std::string expected =
      KeepingFullNumber(RecordImage({.phone = "8-(900)-000-00-", .mobile = 0, .first_name = name}),
                        "8-(900)-000-00-00") +
      KeepingFullNumber(RecordImage({.phone = "8-(900)-000-01-", .mobile = 1, .first_name = name}),
                        "8-(900)-000-01-00") +
      KeepingFullNumber(RecordImage({.phone = "8-(900)-000-02-", .mobile = 1, .first_name = name}),
                        "8-(900)-000-02-00");
  EXPECT_EQ(ReadFile(phonebook::kDataFileName), expected);
  // Closing must not write the entries a second time.
  CloseWindow();
  EXPECT_EQ(ReadFile(phonebook::kDataFileName), expected);
}

// Fills what is left of the disk under the working directory.
void FillTheDisk() {
  // Goes down in two sizes: when a block of 4096 bytes no longer fits, there may still be room for
  // less, which the single bytes then take up. The second file has its own stream because a stream
  // that has failed accepts no more writes.
  std::ofstream filler("other-files", std::ios::binary);
  const std::string block(4096, 'x');
  while (filler.write(block.data(), block.size())) {
  }
  filler.close();
  std::ofstream last("other-files-2", std::ios::binary);
  while (last.put('x')) {
  }
}

// 31 entries end 35 bytes short of a 4 KiB page.
std::string ThirtyOneEntries() {
  // 31 records of 131 bytes make 4061. On a full disk the 35 bytes left in the last page can still
  // be written, so a new record could go in by a part, and the file would no longer be as it was.
  std::string bytes;
  for (int i = 0; i < 31; ++i) {
    // 10 + i runs from 10 to 40, two digits each time, so every number differs and keeps its 15
    // characters.
    bytes += RecordImage({.phone = "8-(495)-000-" + std::to_string(10 + i) + "-"});
  }
  return bytes;
}

// A disk that does not take an add, and what the window says of it.
struct RefusalCase {
  const char* name;
  // Makes the folder the window opens in, on `disk` where it needs one,
  // and moves there; false when it cannot here.
  std::function<bool(const std::filesystem::path&, std::optional<SmallDisk>& disk)> make;
  std::optional<std::string> file;  // nothing: no file, before and after
  // Nothing: no limit is set.
  std::optional<rlim_t> size_limit;
  // The boxes that opening the window brings up, before anything is added.
  std::vector<std::string> start_boxes;
  // Used twice: inside the error box after the add, and as the whole text of the box at the exit.
  std::string cause;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusedAddTest : public AddEntryTest, public ::testing::WithParamInterface<RefusalCase> {};

// An entry the disk does not take is never said to be added: after the
// question comes an error box with the cause, the entry is in the picker,
// the file keeps its bytes, and the exit tries once more and reports again.
TEST_P(RefusedAddTest, IsNeverCalledAddedAndTheExitTriesAgain) {
  using Kind = FakeMessageBoxes::Kind;
  const RefusalCase& c = GetParam();
  const std::filesystem::path folder = dir_.path() / "disk";
  std::optional<SmallDisk> disk;
  // Out of the folder before its disk goes, however the test ends.
  struct Leave {
    // Locals go in reverse order, so this has to stay below `disk` for the folder to be left
    // first.
    std::filesystem::path back;
    ~Leave() { std::filesystem::current_path(back); }
  } const leave{dir_.path()};
  if (!c.make(folder, disk)) GTEST_SKIP() << "needs root to mount a tmpfs";
  std::optional<FileSizeLimit> limit;
  // Set after the folder is made, as that writes the data file, and kept to the end of the test,
  // so that the attempt at the exit fails as well.
  if (c.size_limit) limit.emplace(*c.size_limit);
  PhoneBook.Clear();
  // Dropped so that the boxes compared below are those of this opening alone.
  boxes_.shown.clear();
  Open();
  std::vector<std::string> start;
  for (const QString& text : boxes_.Texts()) start.push_back(ToStd(text));
  EXPECT_EQ(start, c.start_boxes);
  boxes_.shown.clear();

  Fill("9123456789", QStringLiteral("Иван"));
  boxes_.answers = {Answer::Yes};
  ClickAdd();
  // The boxes are read by index next, so the test stops here if their number is wrong.
  ASSERT_EQ(boxes_.shown.size(), 2u);
  EXPECT_EQ(boxes_.shown[0].kind, Kind::Question);
  EXPECT_EQ(boxes_.shown[1].kind, Kind::Error);
  EXPECT_EQ(ToStd(boxes_.shown[1].text),
            "Телефон 8-(912)-345-67- не записан в файл myZelmo.dat: " + c.cause +
                " Запись осталась в списке телефонов окна; при выходе программа ещё раз "
                "попробует её записать.");
  EXPECT_THAT(PickerItems().back(), "8-(912)-345-67-");
  // Unlike after a refused duplicate, the inputs are emptied, because the window has taken the
  // entry into its list.
  EXPECT_TRUE(Edit(1)->text().isEmpty());
  // Where there was no file, not even an empty one may be left behind.
  const auto file_is_as_before = [&] {
    if (c.file) {
      EXPECT_EQ(ReadFile(phonebook::kDataFileName), *c.file);
    } else {
      EXPECT_FALSE(std::filesystem::exists(phonebook::kDataFileName));
    }
  };
  file_is_as_before();

  boxes_.shown.clear();
  CloseWindow();
  // One box for the exit, with the bare cause; the longer text belongs to the add.
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].kind, Kind::Error);
  EXPECT_EQ(ToStd(boxes_.shown[0].text), c.cause);
  file_is_as_before();
}

INSTANTIATE_TEST_SUITE_P(
    Disks, RefusedAddTest,
    ::testing::Values(
        RefusalCase{"DiskFull",
                    [](const std::filesystem::path& folder, std::optional<SmallDisk>& disk) {
                      // A disk of 64 KiB is small enough to be filled quickly.
                      disk.emplace(folder, 64 * 1024);
                      if (!disk->mounted()) return false;
                      std::filesystem::current_path(folder);
                      // Written before the disk is filled, or there would be no room for it.
                      phonebook::testing::WriteFile(phonebook::kDataFileName, ThirtyOneEntries());
                      FillTheDisk();
                      return true;
                    },
                    ThirtyOneEntries(),
                    std::nullopt,
                    {},
                    "I/O error 112."},
        RefusalCase{"FileSizeLimit",
                    [](const std::filesystem::path& folder, std::optional<SmallDisk>&) {
                      // Mounts nothing, so this case also runs without root. Its limit is 4061 +
                      // 100 = 4161 bytes, while one more record needs 4192: the first 100 bytes of
                      // it would fit and the last 31 would not.
                      std::filesystem::create_directory(folder);
                      std::filesystem::current_path(folder);
                      phonebook::testing::WriteFile(phonebook::kDataFileName, ThirtyOneEntries());
                      return true;
                    },
                    ThirtyOneEntries(),
                    ThirtyOneEntries().size() + 100,
                    {},
                    "I/O error 112."},
        RefusalCase{"ReadOnlyDiskNoFile",
                    [](const std::filesystem::path& folder, std::optional<SmallDisk>& disk) {
                      // No file can be made here, so opening reports a missing one and only the
                      // add meets the refusal. That comes after the question, unlike with a
                      // read-only file.
                      disk.emplace(folder, 64 * 1024, /*read_only=*/true);
                      if (!disk->mounted()) return false;
                      std::filesystem::current_path(folder);
                      return true;
                    },
                    std::nullopt,
                    std::nullopt,
                    {"File not found."},
                    "File access denied."}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// This test's program as /proc names it, and with it the lock holder it forks.
std::string OwnProgram() {
  // The kernel cuts this name to 15 characters, so a name taken from the program's path might not
  // match the one in the box. A forked child has the same name.
  std::string name = ReadFile("/proc/self/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// Another program holds the data file's lock when the user adds: a box
// names it while the window goes on working, and the entry is written the
// moment the lock is free; or, told not to wait, the entry stays in the
// window's list and the file keeps its bytes.
TEST_F(AddEntryTest, LockHeldByAnotherProgramIsWaitedForInABoxThatNamesIt) {
  using Kind = FakeMessageBoxes::Kind;
  OpenOn(kStored);
  // Started only after the window has opened, so that the lock stands in the way of the add alone.
  phonebook::testing::LockHolderProcess holder;
  const pid_t pid = holder.Pid();
  int ticks = 0;
  QTimer ticking;
  // Counts turns of the event loop. At 10 ms a tick, the wait of 200 ms allows about 20; the 10
  // asked for below leave room for a slow machine, while a window that blocked would give hardly
  // any.
  QObject::connect(&ticking, &QTimer::timeout, [&ticks] { ++ticks; });
  ticking.start(10);
  boxes_.on_show = [&](const FakeMessageBoxes::Box& box) {
    // The question and the notice come through this hook too; only the box about the lock may set
    // off the release.
    if (box.kind != Kind::Wait) return;
    // The window's event loop runs on during the wait.
    QTimer::singleShot(200, [&] { holder.Release(); });
  };
  Fill("9123456789", QStringLiteral("Иван"));
  boxes_.answers = {Answer::Yes};
  ClickAdd();
  // The question, the wait and the notice, in this order.
  ASSERT_EQ(boxes_.shown.size(), 3u);
  EXPECT_EQ(boxes_.shown[1].kind, Kind::Wait);
  EXPECT_EQ(ToStd(boxes_.shown[1].text),
            "Файл myZelmo.dat занят другой программой: «" + OwnProgram() + "», процесс " +
                std::to_string(pid) +
                ". Запись будет сделана, как только файл освободится; «Не ждать» оставит её "
                "только в списке окна до выхода.");
  EXPECT_EQ(ToStd(boxes_.shown[2].text), "Телефон 8-(912)-345-67- добавлен!");
  EXPECT_GE(ticks, 10) << "the window did not work while it waited";
  ASSERT_EQ(PhoneBook.Count(), 2u);
  EXPECT_EQ(PhoneBook.At(1).Phone.Value(), "8-(912)-345-67-");
  // The new record follows the old bytes, which stay as they were.
  EXPECT_EQ(ReadFile(phonebook::kDataFileName), kStored + Bytes(PhoneBook.At(1)));
}

TEST_F(AddEntryTest, WaitForALockGivenUpKeepsTheEntryInTheListOnly) {
  using Kind = FakeMessageBoxes::Kind;
  OpenOn(kStored);
  phonebook::testing::LockHolderProcess holder;
  boxes_.on_show = [&](const FakeMessageBoxes::Box& box) {
    // Set while the box is up, in place of the user choosing «Не ждать».
    if (box.kind == Kind::Wait) boxes_.stop_waiting = true;
  };
  Fill("9123456789", QStringLiteral("Иван"));
  boxes_.answers = {Answer::Yes};
  ClickAdd();
  ASSERT_EQ(boxes_.shown.size(), 3u);
  // Giving up the wait is reported like a disk's refusal, with the lock and its holder as the
  // cause.
  EXPECT_EQ(boxes_.shown[2].kind, Kind::Error);
  EXPECT_EQ(ToStd(boxes_.shown[2].text),
            "Телефон 8-(912)-345-67- не записан в файл myZelmo.dat: Файл myZelmo.dat занят "
            "другой программой: «" +
                OwnProgram() + "», процесс " + std::to_string(holder.Pid()) +
                ". Запись осталась в списке телефонов окна; при выходе программа ещё раз "
                "попробует её записать.");
  // The list and the file differ from here until the exit: the entry is in the first only.
  EXPECT_EQ(PickerItems().back(), "8-(912)-345-67-");
  EXPECT_EQ(ReadFile(phonebook::kDataFileName), kStored);
  // Freed before the window closes, so the attempt at the exit succeeds: it says nothing, and the
  // file then holds two records.
  holder.Release();
  boxes_.shown.clear();
  CloseWindow();
  EXPECT_THAT(boxes_.Texts(), ElementsAre());
  EXPECT_EQ(ReadFile(phonebook::kDataFileName).size(), 2 * phonebook::kRecordSize);
}

// A file the user may only read is shown; an add is refused before the
// question, with the inputs kept, and the exit has nothing to say.
TEST_F(AddEntryTest, ReadOnlyFileIsShownAndAnAddIsRefusedBeforeTheQuestion) {
  OpenOn(kStored);
  // The mode is changed after the file was made, and the window is closed and opened again so that
  // it meets the file as read-only from the start.
  std::filesystem::permissions(phonebook::kDataFileName, std::filesystem::perms::owner_read);
  CloseWindow();
  // Emptied so that the entries listed below can only have come from the file.
  PhoneBook.Clear();
  Open();
  EXPECT_THAT(boxes_.Texts(), ElementsAre());
  EXPECT_THAT(PickerItems(), ElementsAre("8-(495)-111-22-"));

  Fill("9123456789", QStringLiteral("Иван"));
  ClickAdd();  // no answer prepared: a question would fail the test
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].kind, FakeMessageBoxes::Kind::Error);
  EXPECT_EQ(ToStd(boxes_.shown[0].text),
            "Файл myZelmo.dat открыт только для чтения: записи в нём можно смотреть, но "
            "добавить новые нельзя.");
  EXPECT_EQ(PhoneBook.Count(), 1u);
  EXPECT_EQ(Edit(1)->text(), QStringLiteral("Иван"));
  CloseWindow();
  // Still the one box from the add: no entry was taken into the list, so the exit has nothing to
  // write or to report.
  EXPECT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(ReadFile(phonebook::kDataFileName), kStored);
}

// Another program stored the number while the window was open: the add is
// refused as for any stored number, and that program's entries are listed.
TEST_F(AddEntryTest, NumberAnotherProgramStoredMeanwhileIsRefusedAndItsEntriesListed) {
  OpenOn(kStored);
  // The first record has the number about to be added, the second another one, which shows that
  // the whole of the file's news is listed and not just the record in conflict.
  const std::string theirs = RecordImage({.phone = "8-(912)-345-67-", .first_name = "Other"}) +
                             RecordImage({.phone = "8-(812)-000-00-", .first_name = "More"});
  {
    // The block ends the stream's life, which puts the records into the file before the add looks
    // at it.
    std::ofstream append(phonebook::kDataFileName, std::ios::binary | std::ios::app);
    append << theirs;
  }
  Fill("9123456789", QStringLiteral("Иван"));
  boxes_.answers = {Answer::Yes};
  ClickAdd();
  EXPECT_THAT(boxes_.Texts(), ElementsAre(kQuestion, "Такой номер уже есть!"));
  EXPECT_THAT(PickerItems(), ElementsAre("8-(495)-111-22-", "8-(912)-345-67-", "8-(812)-000-00-"));
  // The inputs stay, so the user can correct the number and try again.
  EXPECT_EQ(Edit(1)->text(), QStringLiteral("Иван"));
  CloseWindow();
  // Neither the refused add nor the exit writes anything, so the other program's records stand
  // once and unchanged.
  EXPECT_EQ(ReadFile(phonebook::kDataFileName), kStored + theirs);
}

TEST_F(AddEntryTest, TypedTextInTheMobileSelectorMeansNotMobile) {
  OpenOn(kStored);
  Fill("9123456789", "Ivan");
  Mobile()->setFocus();
  // The text begins with the selector's own «Да» but goes on, so a comparison of the beginning
  // alone would wrongly make the entry mobile.
  TypeText(Mobile(), QStringLiteral("Дак"));
  boxes_.answers = {Answer::Yes};
  ClickAdd();
  ASSERT_EQ(PhoneBook.Count(), 2u);
  EXPECT_FALSE(PhoneBook.At(1).IsMobile());
}

}  // namespace
}  // namespace ui::testing
