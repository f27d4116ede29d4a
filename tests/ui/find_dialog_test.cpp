// The "Поиск" dialog: Ctrl+F from any control, results as the user types,
// and the chosen entry shown in the window as the picker shows it.
#include "ui/find_dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <functional>

#include "support/entries.h"
#include "support/record_images.h"
#include "ui/found_entries_model.h"
#include "ui/window_fixture.h"

namespace ui::testing {
namespace {

using phonebook::testing::KeepingFullNumber;
using phonebook::testing::RecordImage;
using ::testing::ElementsAre;

class FindDialogTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Иван keeps his whole number; the others only their stored forms.
    OpenOn(KeepingFullNumber(RecordImage({.phone = "8-(912)-345-67-",
                                          .mobile = 1,
                                          .first_name = "\xC8\xE2\xE0\xED",       // Иван
                                          .surname = "\xCF\xE5\xF2\xF0\xEE\xE2",  // Петров
                                          .address = "Lenina 5"}),
                             "8-(912)-345-67-89") +
           RecordImage({.phone = "8-(812)-222-33-",
                        .mobile = 0,
                        .first_name = "\xCF\xB8\xF2\xF0",  // Пётр
                        .patronymic = "Ilyich",
                        .surname = "Sidorov",
                        .address = "Nevsky 12"}) +
           RecordImage({.phone = "8-(495)-000-11-", .first_name = "John", .surname = "Smith"}));
  }

  // Presses Ctrl+F on the focused control; `in_dialog` runs while the
  // dialog is open and must close it.
  void FindWith(const std::function<void(FindDialog&)>& in_dialog) {
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, Qt::Key_F, Qt::ControlModifier);
    // Opened without a loop of its own: the key's handling is over.
    QPointer<FindDialog> dialog = qobject_cast<FindDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr) << "Ctrl+F opened nothing";
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&dialog] { return QApplication::activeWindow() == dialog; }));
    in_dialog(*dialog);
    if (dialog != nullptr && dialog->isVisible()) {
      ADD_FAILURE() << "the dialog was left open";
      dialog->reject();
    }
  }

  static QLineEdit* Text(FindDialog& dialog) {
    return dialog.findChild<QLineEdit*>(QStringLiteral("FindText"));
  }
  static QTableView* Results(FindDialog& dialog) {
    return dialog.findChild<QTableView*>(QStringLiteral("FoundEntries"));
  }
  static int HighlightedRow(FindDialog& dialog) {
    const QModelIndexList rows = Results(dialog)->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
  }
  static QString Count(FindDialog& dialog) {
    return dialog.findChild<QLabel*>(QStringLiteral("FoundCount"))->text();
  }

  // Types `query` into the dialog's field and waits until its search has
  // ended: then every result is in, and the count is final.
  static void Search(FindDialog& dialog, const QString& query, int expected) {
    TypeText(QApplication::focusWidget(), query);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.Searching(); }, 5000)) << ToStd(query);
    EXPECT_EQ(ToStd(Count(dialog)), ToStd(QStringLiteral("Найдено: %1").arg(expected)))
        << ToStd(query);
  }

  static std::vector<std::string> Column(FindDialog& dialog, int column) {
    std::vector<std::string> texts;
    const QAbstractItemModel* model = Results(dialog)->model();
    for (int row = 0; row < model->rowCount(); ++row) {
      texts.push_back(ToStd(model->index(row, column).data().toString()));
    }
    return texts;
  }
};

TEST_F(FindDialogTest, CtrlFOpensTheDialogFromEveryControl) {
  for (const char* control :
       {"ComboBox1", "MaskEdit1", "ComboBox2", "Edit1", "Edit4", "Button1", "Button2"}) {
    SCOPED_TRACE(control);
    Control<QWidget>(control)->setFocus();
    FindWith([&](FindDialog& dialog) {
      EXPECT_EQ(ToStd(dialog.windowTitle()), "Поиск") << control;
      EXPECT_EQ(dialog.parentWidget(), window_.get()) << control;
      EXPECT_EQ(QApplication::focusWidget(), Text(dialog))
          << control << ": " << QApplication::focusWidget()->metaObject()->className() << " "
          << ToStd(QApplication::focusWidget()->objectName());
      EXPECT_EQ(ToStd(Text(dialog)->accessibleName()), "Найти:") << control;
      EXPECT_EQ(ToStd(Count(dialog)), "Найдено: 0") << control;
      QTest::keyClick(Text(dialog), Qt::Key_Escape);
    });
  }
  EXPECT_EQ(ToStd(Picker()->toolTip()), "Ctrl+F — поиск по имени, фамилии, адресу и цифрам номера");
}

TEST_F(FindDialogTest, ResultsFollowTheTypingAndShowTheEntriesAsTheWindowDoes) {
  FindWith([&](FindDialog& dialog) {
    const QAbstractItemModel* model = Results(dialog)->model();
    std::vector<std::string> headers;
    for (int c = 0; c < model->columnCount(); ++c) {
      headers.push_back(ToStd(model->headerData(c, Qt::Horizontal).toString()));
    }
    EXPECT_THAT(headers,
                ElementsAre("№ телефона", "Мобильный?", "Имя", "Отчество", "Фамилия", "Адрес"));

    Search(dialog, QStringLiteral("пе"), 2);  // Петров, and Пётр as "петр"
    EXPECT_THAT(Column(dialog, 2), ElementsAre("Иван", "Пётр"));
    EXPECT_THAT(Column(dialog, 1), ElementsAre("Да", "Нет"));
    EXPECT_EQ(HighlightedRow(dialog), 0);     // the first is highlighted
    Search(dialog, QStringLiteral("тр"), 2);  // "петр"
    Search(dialog, QStringLiteral("о"), 1);   // "петро": Петров only
    EXPECT_THAT(Column(dialog, 0), ElementsAre("8-(912)-345-67-89"));
    QTest::keyClick(Text(dialog), Qt::Key_Escape);
  });
}

TEST_F(FindDialogTest, EnterShowsTheHighlightedEntryAsThePickerDoes) {
  FindWith([&](FindDialog& dialog) {
    Search(dialog, QStringLiteral("2"), 2);  // 8-(912)… and Nevsky 12
    QTest::keyClick(Text(dialog), Qt::Key_Down);
    EXPECT_EQ(HighlightedRow(dialog), 1);
    EXPECT_EQ(QApplication::focusWidget(), Text(dialog));
    QTest::keyClick(Text(dialog), Qt::Key_Return);
  });
  EXPECT_EQ(Picker()->currentIndex(), 1);
  EXPECT_EQ(ToStd(Picker()->currentText()), "8-(812)-222-33-");
  EXPECT_EQ(ToStd(Number()->Value()), "8-(812)-222-33-  ");
  EXPECT_EQ(ToStd(Mobile()->currentText()), "Нет");
  EXPECT_EQ(ToStd(Edit(1)->text()), "Пётр");
  EXPECT_EQ(ToStd(Edit(2)->text()), "Ilyich");
  EXPECT_EQ(ToStd(Edit(3)->text()), "Sidorov");
  EXPECT_EQ(ToStd(Edit(4)->text()), "Nevsky 12");
}

TEST_F(FindDialogTest, ChosenEntryShowsTheWholeNumberItKeeps) {
  FindWith([&](FindDialog& dialog) {
    Search(dialog, QStringLiteral("6789"), 1);  // across the stored form's end
    QTest::keyClick(Text(dialog), Qt::Key_Return);
  });
  EXPECT_EQ(ToStd(Picker()->currentText()), "8-(912)-345-67-");
  EXPECT_EQ(ToStd(Number()->Value()), "8-(912)-345-67-89");
}

TEST_F(FindDialogTest, DoubleClickShowsTheRow) {
  FindWith([&](FindDialog& dialog) {
    Search(dialog, QStringLiteral("smith"), 1);
    QTableView* results = Results(dialog);
    const QRect cell = results->visualRect(results->model()->index(0, 2));
    // A double-click comes as a click, then the second press as a double-click.
    QTest::mouseClick(results->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseDClick(results->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  });
  EXPECT_EQ(Picker()->currentIndex(), 2);
  EXPECT_EQ(ToStd(Edit(1)->text()), "John");
}

TEST_F(FindDialogTest, EscapeAndEnterWithoutResultsChangeNothing) {
  Edit(1)->setText(QStringLiteral("typed"));
  FindWith([&](FindDialog& dialog) {
    Search(dialog, QStringLiteral("nobody"), 0);
    QTest::keyClick(Text(dialog), Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible()) << "Enter with no result closed the dialog";
    // Characters the code page cannot hold find nothing either.
    Text(dialog)->clear();
    Search(dialog, QStringLiteral("✓"), 0);
    QTest::keyClick(Text(dialog), Qt::Key_Escape);
  });
  FindWith([&](FindDialog& dialog) {
    Search(dialog, QStringLiteral("john"), 1);
    QTest::keyClick(Text(dialog), Qt::Key_Escape);
  });
  EXPECT_EQ(Picker()->currentIndex(), -1);
  EXPECT_EQ(ToStd(Edit(1)->text()), "typed");
}

// The button that shows an entry works only when there is one; the table
// has a name of its own; the last query comes back selected, with the
// dialog's size, at the next Ctrl+F.
TEST_F(FindDialogTest, ButtonNamesAndTheLastQueryKeptForTheRun) {
  QSize size;
  FindWith([&](FindDialog& dialog) {
    auto* show = dialog.findChild<QPushButton*>(QStringLiteral("ShowButton"));
    EXPECT_FALSE(show->isEnabled()) << "enabled with no results";
    Search(dialog, QStringLiteral("smith"), 1);
    EXPECT_TRUE(show->isEnabled());
    Search(dialog, QStringLiteral("xyz"), 0);
    EXPECT_FALSE(show->isEnabled());
    EXPECT_EQ(ToStd(Results(dialog)->accessibleName()), "Найденные записи");
    Text(dialog)->setText(QStringLiteral("john"));
    // Smaller: a size that fits beside or below the window comes back.
    dialog.resize(dialog.width() - 40, dialog.height() - 30);
    size = dialog.size();
    QTest::keyClick(Text(dialog), Qt::Key_Escape);
  });
  FindWith([&](FindDialog& dialog) {
    EXPECT_EQ(ToStd(Text(dialog)->text()), "john");
    EXPECT_EQ(ToStd(Text(dialog)->selectedText()), "john");
    EXPECT_EQ(dialog.size(), size);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Count(dialog) == QStringLiteral("Найдено: 1"); }));
    TypeText(Text(dialog), QStringLiteral("s"));  // typing replaces the selection
    EXPECT_EQ(ToStd(Text(dialog)->text()), "s");
    QTest::keyClick(Text(dialog), Qt::Key_Escape);
  });
}

// At its default size the columns hold what an entry can: 20 letters of a
// name and 50 of an address; a cell that still cuts its text has it whole
// in its tooltip. The dialog stands beside the window, in its font.
TEST_F(FindDialogTest, ColumnsHoldWholeNamesBesideTheWindow) {
  FindWith([&](FindDialog& dialog) {
    EXPECT_EQ(dialog.font(), window_->font());
    QTableView* results = Results(dialog);
    const QFontMetrics metrics = results->fontMetrics();
    for (const int column : {2, 3, 4}) {
      EXPECT_GE(results->columnWidth(column),
                metrics.horizontalAdvance(QStringLiteral("Александринаааааааа")))
          << column;
    }
    EXPECT_GE(results->columnWidth(5), metrics.horizontalAdvance(QString(50, u'н')));
    EXPECT_LE(results->horizontalHeader()->length(), results->viewport()->width() + 1)
        << "the columns do not fit the dialog at its default size";
    const QRect screen = window_->screen()->availableGeometry();
    if (screen.width() >= window_->frameGeometry().width() + dialog.frameGeometry().width() + 16) {
      EXPECT_FALSE(dialog.frameGeometry().intersects(window_->frameGeometry()))
          << "the dialog covers the window";
    }
    // Wider, the dialog shares the width among the text columns.
    const int address = results->columnWidth(5);
    const int name = results->columnWidth(2);
    dialog.resize(dialog.width() + 200, dialog.height());
    QApplication::processEvents();
    EXPECT_GT(results->columnWidth(2), name);
    EXPECT_GT(results->columnWidth(5), address);
    QTest::keyClick(Text(dialog), Qt::Key_Escape);
  });
}

// Ctrl and the key where F is open the dialog whatever the layout: with a
// Russian one that key is "А".
TEST_F(FindDialogTest, CtrlAndTheKeyOfFOpensItWithARussianLayout) {
  Edit(1)->setFocus();
  QKeyEvent press(QEvent::KeyPress, 0x0410, Qt::ControlModifier, /*nativeScanCode=*/41,
                  /*nativeVirtualKey=*/0x6c1, 0, QStringLiteral("а"));
  QApplication::sendEvent(Edit(1), &press);
  auto* dialog = qobject_cast<FindDialog*>(QApplication::activeModalWidget());
  EXPECT_NE(dialog, nullptr);
  if (dialog != nullptr) dialog->reject();
  EXPECT_TRUE(Edit(1)->text().isEmpty()) << "the key was typed as well";
}

// A search that takes a while says so beside its count from the keystroke
// on, and says the count alone once it is final; closing the dialog then does not wait for
// the search (a query of thousands of words, each found only in the
// address, makes every entry slow).
TEST_F(FindDialogTest, LongSearchSaysSoAndClosingDoesNotWaitForIt) {
  CloseWindow();
  PhoneBook.Clear();
  std::string many;
  for (int i = 0; i < 20'000; ++i) {
    many += RecordImage({.phone = "8-(912)-000-00-", .first_name = "Anna", .address = "Moscow"});
  }
  OpenOn(many);
  QString words;
  for (int i = 0; i < 5000; ++i) words += QStringLiteral("mosc ");
  FindWith([&](FindDialog& dialog) {
    QApplication::clipboard()->setText(words);
    QTest::keyClick(Text(dialog), Qt::Key_V, Qt::ControlModifier);
    // From the keystroke on, before any row: never a bare count of none.
    EXPECT_EQ(ToStd(Count(dialog)), "Найдено: 0 — поиск…");
    EXPECT_TRUE(dialog.Searching());
    QTest::keyClick(Text(dialog), Qt::Key_Escape);
  });
  FindWith([&](FindDialog& dialog) {
    Text(dialog)->setText(QStringLiteral("anna"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Count(dialog) == QStringLiteral("Найдено: 20000"); }, 10000))
        << ToStd(Count(dialog));
    EXPECT_FALSE(dialog.Searching());
    QTest::keyClick(Text(dialog), Qt::Key_Escape);
  });
  // A slow search that ends: its count is final the moment it ends.
  QString fewer;
  for (int i = 0; i < 300; ++i) fewer += QStringLiteral("mosc ");
  FindWith([&](FindDialog& dialog) {
    QApplication::clipboard()->setText(fewer);
    QTest::keyClick(Text(dialog), Qt::Key_V, Qt::ControlModifier);
    const bool said_searching =
        QTest::qWaitFor([&] { return Count(dialog).endsWith(QStringLiteral("поиск…")); }, 5000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.Searching(); }, 60000));
    EXPECT_EQ(Count(dialog), QStringLiteral("Найдено: 20000"))
        << (said_searching ? "" : "(the search never took long enough to say so)");
    QTest::keyClick(Text(dialog), Qt::Key_Escape);
  });
}

// More found than the table shows: the table shows its most rows, the
// count says how many were found, and a narrower search shows them all.
TEST_F(FindDialogTest, AHundredThousandRowsAtMostAndTheCountOfAll) {
  CloseWindow();
  PhoneBook.Clear();
  constexpr int kEntries = FoundEntriesModel::kMostRows + 5;
  std::string many;
  many.reserve(static_cast<std::size_t>(kEntries) * phonebook::kRecordSize);
  for (int i = 0; i < kEntries; ++i) {
    many += RecordImage(
        {.phone = phonebook::testing::DistinctPhone(i), .first_name = i < 3 ? "Olga" : "Anna"});
  }
  OpenOn(many);
  FindWith([&](FindDialog& dialog) {
    Text(dialog)->setText(QStringLiteral("a"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.Searching(); }, 60000));
    EXPECT_EQ(Count(dialog), QStringLiteral("Найдено: 100005, показаны первые 100000"));
    EXPECT_EQ(Results(dialog)->model()->rowCount(), FoundEntriesModel::kMostRows);
    Text(dialog)->setText(QStringLiteral("olg"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.Searching(); }, 60000));
    EXPECT_EQ(Count(dialog), QStringLiteral("Найдено: 3"));
    QTest::keyClick(Text(dialog), Qt::Key_Escape);
  });
}

// A screen reader finds one object with the focus, the search field; the
// highlighted row is selected, not focused.
TEST_F(FindDialogTest, OnlyTheFieldHasTheFocusAndTheRowIsSelected) {
  FindWith([&](FindDialog& dialog) {
    Search(dialog, QStringLiteral("2"), 2);
    QTest::keyClick(Text(dialog), Qt::Key_Down);
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(Results(dialog));
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->tableInterface(), nullptr);
    for (int row = 0; row < 2; ++row) {
      for (int column = 0; column < 6; ++column) {
        QAccessibleInterface* cell = table->tableInterface()->cellAt(row, column);
        ASSERT_NE(cell, nullptr);
        EXPECT_FALSE(cell->state().focused) << row << ", " << column;
        EXPECT_EQ(cell->state().selected, row == 1) << row << ", " << column;
      }
    }
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(Text(dialog))->state().focused);
    QTest::keyClick(Text(dialog), Qt::Key_Escape);
  });
}

// What a user pastes finds what it names: a number in any form the number
// field reads, words apart by any white space, letters with accents the
// code page has no room for.
TEST_F(FindDialogTest, PastedTextFindsWhatItNames) {
  const struct {
    const char* name;
    QString pasted;
    int found;
  } cases[] = {
      {"the field's form", QStringLiteral("8-(912)-345-67-89"), 1},
      {"the stored form", QStringLiteral("8-(912)-345-67-"), 1},
      {"eleven digits", QStringLiteral("89123456789"), 1},
      {"+7 with spaces and a dash", QStringLiteral("+7 912 345-67-89"), 1},
      {"brackets and spaces, a line end after it", QStringLiteral("8 (912) 345 67 89\n"), 1},
      {"a whole number stored nowhere", QStringLiteral("+7 (999) 000-00-00"), 0},
      {"other last two digits than the entry keeps", QStringLiteral("+7 912 345-67-00"), 0},
      {"a tab between words", QStringLiteral("john\tsmith"), 1},
      {"a line end between words", QStringLiteral("Smith\r\nJohn"), 1},
      {"a no-break space between words", QStringLiteral("Иван\u00A0Петров"), 1},
      {"a thin space between words", QStringLiteral("Иван\u2009Lenina"), 1},
      {"an accent outside the code page", QStringLiteral("Sidórov"), 1},
      {"a stress mark", QStringLiteral("Пе\u0301тров"), 1},
      {"й kept", QStringLiteral("Ilyich"), 1},
      {"the fixed 8 is no typed digit", QStringLiteral("891"), 0},
  };
  FindWith([&](FindDialog& dialog) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Text(dialog)->clear();
      QApplication::clipboard()->setText(c.pasted);
      QTest::keyClick(Text(dialog), Qt::Key_V, Qt::ControlModifier);
      const QString wanted = QStringLiteral("Найдено: %1").arg(c.found);
      EXPECT_TRUE(QTest::qWaitFor([&] { return Count(dialog) == wanted; }, 5000))
          << c.name << ": " << ToStd(Count(dialog));
    }
    QTest::keyClick(Text(dialog), Qt::Key_Escape);
  });
}

}  // namespace
}  // namespace ui::testing
