// What the user waits for in the window: each action, from the key press or
// click to the window at rest again (its repaint included), on a large book
// against the same action on a small one in the same run. Each is held
// against one frame at 60 Hz.
#include <benchmark/benchmark.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "bench/bench_data.h"
#include "ui/Main.h"
#include "ui/auto_complete_combo_box.h"
#include "ui/find_dialog.h"
#include "ui/masked_number_edit.h"

namespace bench {
namespace {

constexpr double kFrameSeconds = 1.0 / 60;
// The book every action is compared with.
constexpr std::size_t kSmallBook = 10;
constexpr int kReferenceRounds = 30;

// Answers every question with Yes and lets notices pass.
class AnsweringYes : public ui::MessageBoxes {
 public:
  void Notice(const QString&) override {}
  Answer Question(const QString&, const QString&) override { return Answer::Yes; }
  void Error(const QString& message) override { error = message; }
  // Nothing else writes the bench's files.
  bool WaitFor(const QString&, const std::function<bool()>& done) override { return done(); }
  QString error;
};

// A shown window on the data file of `entries` entries; on a copy of it
// when the window is to add entries.
class OpenWindow {
 public:
  OpenWindow(std::size_t entries, bool adds, bool sorted = true)
      : copy_(adds ? CopyOf(DataDirs::For(entries)) : std::filesystem::path()),
        in_(adds ? copy_ : DataDirs::For(entries)) {
    PhoneBook.Clear();
    window_ = std::make_unique<TfMain>(boxes_);
    window_->ShowCentered();
    window_->activateWindow();
    QApplication::processEvents();
    // The look-ups by number as they are a moment after the window shows,
    // unless the first seconds are measured.
    if (sorted) PhoneBook.WaitUntilSorted();
  }
  ~OpenWindow() {
    Close();
    PhoneBook.Clear();
    if (!copy_.empty()) std::filesystem::remove_all(copy_);
  }

  template <class Widget>
  Widget* Control(const char* name) {
    return window_->findChild<Widget*>(QString::fromLatin1(name));
  }
  ui::AutoCompleteComboBox* Picker() { return Control<ui::AutoCompleteComboBox>("ComboBox1"); }
  const QString& error() const { return boxes_.error; }

  // Destroys the window, which runs the exit's save.
  void Close() { window_.reset(); }

  QWidget* Window() { return window_.get(); }

 private:
  static std::filesystem::path CopyOf(const std::filesystem::path& dir) {
    const std::filesystem::path copy = MakeTempDir("phonebook-window");
    const std::filesystem::path file = copy / phonebook::kDataFileName;
    std::filesystem::copy_file(dir / phonebook::kDataFileName, file);
    // On the disk before the window opens, as a user's file long since is:
    // else the first add's flush would write the whole copy.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) std::perror("fsync");
    if (fd >= 0) ::close(fd);
    return copy;
  }

  std::filesystem::path copy_;
  WorkingDir in_;
  AnsweringYes boxes_;
  std::unique_ptr<TfMain> window_;
};

// One user action: `prepare` brings the window to where the action starts
// (not timed); `act` is the action, timed until every event it caused,
// repaints included, has been handled.
struct Action {
  std::function<void(OpenWindow&, std::size_t entries)> prepare;
  std::function<void(OpenWindow&)> act;
  bool adds = false;
  std::size_t small_book = kSmallBook;  // the book compared with
};

double TimeOnce(OpenWindow& window, std::size_t entries, const Action& action) {
  action.prepare(window, entries);
  QApplication::processEvents();
  const auto start = Clock::now();
  action.act(window);
  QApplication::processEvents();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Report(benchmark::State& state, double total, double reference) {
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["reference_ms"] = reference * 1e3;
  state.counters["extra_ms"] = (mean - reference) * 1e3;
  state.counters["extra_frames"] = (mean - reference) / kFrameSeconds;
}

// Times `action` on the book of state.range(0) entries, against its mean on
// the small book.
void RunAction(benchmark::State& state, const Action& action) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  double reference = 0;
  {
    OpenWindow small(action.small_book, action.adds);
    for (int i = 0; i < kReferenceRounds; ++i) {
      reference += TimeOnce(small, action.small_book, action);
    }
    reference /= kReferenceRounds;
  }
  OpenWindow window(entries, action.adds);
  double total = 0;
  for (auto _ : state) {
    const double seconds = TimeOnce(window, entries, action);
    total += seconds;
    state.SetIterationTime(seconds);
  }
  if (!window.error().isEmpty()) state.SkipWithError(qPrintable(window.error()));
  if (action.adds && PhoneBook.Count() != entries + state.iterations()) {
    state.SkipWithError("an add was refused");
  }
  Report(state, total, reference);
}

// A number no entry begins with, as typed into the picker (every stored
// number begins "8-(9").
const QString kUnknownNumber = QStringLiteral("8-(899)-9");

void TypeInto(QWidget* widget, const QString& text) {
  for (const QChar c : text) QTest::keyClick(widget, c.toLatin1());
}

// The picker focused, empty, then `text` typed into it.
void PickerHolding(OpenWindow& window, const QString& text) {
  auto* picker = window.Picker();
  picker->setFocus();
  picker->SelectNone(QString());
  TypeInto(picker, text);
}

// The stored number of an entry near the end of the book.
QString NumberNearTheEnd(std::size_t entries) {
  return QString::fromStdString(PhoneFor(entries - 1));
}

void BM_PickerKeystroke(benchmark::State& state) {
  // All but the last digit of a number near the end; the keystroke
  // completes it.
  static QString last;
  RunAction(state, {.prepare =
                        [](OpenWindow& window, std::size_t entries) {
                          const QString number = NumberNearTheEnd(entries);
                          PickerHolding(window, number.left(number.size() - 2));
                          last = number.mid(number.size() - 2, 1);
                        },
                    .act = [](OpenWindow& window) { TypeInto(window.Picker(), last); }});
}

// `action` again and again from the moment the window shows, while the
// book's look-ups are still being sorted and merged, until they are ready
// (and a few times at least): the longest, against the longest on a
// 10-entry book (an empty one for an add).
void LongestWhileSorting(benchmark::State& state, const Action& action) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  const auto longest_of = [&action](OpenWindow& window, std::size_t count) {
    double longest = 0;
    for (int done = 0; done < 5 || !PhoneBook.LookUpsReady() || PhoneBook.SortedCount() < count;
         ++done) {
      longest = std::max(longest, TimeOnce(window, count, action));
    }
    return longest;
  };
  double longest = 0;
  double reference = 0;
  for (auto _ : state) {
    {
      OpenWindow small(action.small_book, action.adds, /*sorted=*/false);
      reference = std::max(reference, longest_of(small, action.small_book));
    }
    OpenWindow window(entries, action.adds, /*sorted=*/false);
    const double one = longest_of(window, entries);
    if (!window.error().isEmpty()) state.SkipWithError(qPrintable(window.error()));
    longest = std::max(longest, one);
    state.SetIterationTime(one);
  }
  state.counters["longest_ms"] = longest * 1e3;
  state.counters["reference_ms"] = reference * 1e3;
  state.counters["extra_frames"] = (longest - reference) / kFrameSeconds;
}

// Typing in the picker while the book is sorted: "8-(" typed into the
// empty picker, then the keystroke timed, "8", which makes a number no
// entry begins with (a pass over what is not sorted yet).
void BM_PickerWhileSorting(benchmark::State& state) {
  LongestWhileSorting(
      state, {.prepare = [](OpenWindow& window,
                            std::size_t) { PickerHolding(window, QStringLiteral("8-(")); },
              .act = [](OpenWindow& window) { TypeInto(window.Picker(), QStringLiteral("8")); }});
}

void BM_TabOutOfThePicker(benchmark::State& state) {
  RunAction(
      state,
      {.prepare = [](OpenWindow& window, std::size_t) { PickerHolding(window, kUnknownNumber); },
       .act = [](OpenWindow& window) { QTest::keyClick(window.Picker(), Qt::Key_Tab); }});
}

void BM_ReturnInThePicker(benchmark::State& state) {
  RunAction(
      state,
      {.prepare = [](OpenWindow& window,
                     std::size_t) { PickerHolding(window, kUnknownNumber + QStringLiteral("9")); },
       .act = [](OpenWindow& window) { QTest::keyClick(window.Picker(), Qt::Key_Return); }});
}

void BM_ClickElsewhere(benchmark::State& state) {
  RunAction(state, {.prepare = [](OpenWindow& window,
                                  std::size_t) { PickerHolding(window, kUnknownNumber); },
                    .act =
                        [](OpenWindow& window) {
                          QTest::mouseClick(window.Control<QLineEdit>("Edit1"), Qt::LeftButton);
                        }});
}

// The drop-down list open on the last number of the book.
void OpenDropDown(OpenWindow& window, std::size_t entries) {
  window.Picker()->setCurrentIndex(static_cast<int>(entries) - 1);
  window.Picker()->showPopup();
}

// The first opening after the list changed, as after an add: the view
// lays its rows out anew.
void BM_OpenTheDropDown(benchmark::State& state) {
  RunAction(state,
            {.prepare =
                 [](OpenWindow& window, std::size_t entries) {
                   window.Picker()->hidePopup();
                   window.Picker()->setFocus();
                   window.Picker()->setCurrentIndex(static_cast<int>(entries) - 1);
                   window.Picker()->view()->reset();
                 },
             .act = [](OpenWindow& window) { QTest::keyClick(window.Picker(), Qt::Key_F4); }});
}

// A key in the open drop-down list, from its first item.
void KeyInTheDropDown(benchmark::State& state, Qt::Key key) {
  static Qt::Key pressed;
  pressed = key;
  RunAction(state,
            {.prepare =
                 [](OpenWindow& window, std::size_t) {
                   if (!window.Picker()->view()->isVisible()) window.Picker()->showPopup();
                   window.Picker()->view()->setCurrentIndex(window.Picker()->model()->index(0, 0));
                 },
             .act = [](OpenWindow& window) { QTest::keyClick(window.Picker()->view(), pressed); }});
}

void BM_PageDownInTheDropDown(benchmark::State& state) {
  KeyInTheDropDown(state, Qt::Key_PageDown);
}

void BM_EndInTheDropDown(benchmark::State& state) { KeyInTheDropDown(state, Qt::Key_End); }

void BM_PickAnItem(benchmark::State& state) {
  RunAction(state, {.prepare = OpenDropDown, .act = [](OpenWindow& window) {
                      QTest::keyClick(window.Picker()->view(), Qt::Key_Return);
                    }});
}

// One add, from the press of the button until the window is at rest: the
// checks, the question answered Yes, the write of the entry with its flush
// to the disk, the notice and the picker's refresh with its repaint;
// compared with the same on an empty book.
const Action kAddANewEntry = {
    .prepare =
        [](OpenWindow& window, std::size_t) {
          static std::size_t next = 0;
          // Every stored number begins "8-(9": these are new to every book.
          QString number = QString::fromStdString(PhoneFor(next++ % 10'000'000));
          number[3] = u'8';
          window.Control<ui::MaskedNumberEdit>("MaskEdit1")->SetValue(number);
          window.Control<QLineEdit>("Edit1")->setText(QStringLiteral("Иван"));
        },
    .act = [](OpenWindow& window) { window.Control<QPushButton>("Button1")->click(); },
    .adds = true,
    .small_book = 0};

void BM_AddEntry(benchmark::State& state) { RunAction(state, kAddANewEntry); }

// Adds from the moment the window shows, while the book is sorted: the
// duplicate check is a pass over what is not sorted yet.
void BM_AddWhileSorting(benchmark::State& state) { LongestWhileSorting(state, kAddANewEntry); }

// The exit after typing into the picker: the window's destruction with its
// save, which has nothing to write. A window is opened for each round.
void BM_ExitAfterTyping(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  const auto exit_after_typing = [](std::size_t book) {
    OpenWindow window(book, /*adds=*/false);
    PickerHolding(window, kUnknownNumber);
    QApplication::processEvents();
    const auto start = Clock::now();
    window.Close();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  double reference = 0;
  for (int i = 0; i < kReferenceRounds; ++i) reference += exit_after_typing(kSmallBook);
  reference /= kReferenceRounds;
  double total = 0;
  for (auto _ : state) {
    const double seconds = exit_after_typing(entries);
    total += seconds;
    state.SetIterationTime(seconds);
  }
  Report(state, total, reference);
}

// Types `text` into `widget` as a keyboard would, one key event each.
void SendText(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, c.toUpper().unicode(), Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, c.toUpper().unicode(), Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
  }
}

// The "Поиск" dialog open over a window, for timing keystrokes in it.
class OpenSearch {
  ui::FindDialog::Remembered remembered_;

 public:
  explicit OpenSearch(OpenWindow& window)
      : dialog_(PhoneBook, PhoneBook.Count(), remembered_, window.Window()),
        text_(dialog_.findChild<QLineEdit*>(QStringLiteral("FindText"))),
        results_(dialog_.findChild<QAbstractItemView*>(QStringLiteral("FoundEntries"))),
        count_(dialog_.findChild<QLabel*>(QStringLiteral("FoundCount"))) {
    dialog_.show();
    QApplication::processEvents();
  }

  // Sets the query without timing it, and waits for every result.
  void Holding(const QString& query) {
    text_->setText(query);
    WaitUntil([this] { return Done(); });
    worst_seconds_ = 0;
  }
  // The longest turn of the event loop since the last Holding.
  double WorstSeconds() const { return worst_seconds_; }

  // Types `key` and returns the seconds until the first rows are on the
  // screen (or the search ended with fewer), and in `all_seconds` until it
  // ended.
  double Type(const QString& key, double& all_seconds) {
    const auto start = Clock::now();
    SendText(text_, key);
    WaitUntil([this] { return results_->model()->rowCount() >= kRowsOnScreen || Done(); });
    QApplication::processEvents();  // the repaint
    const double shown = Seconds(start);
    WaitUntil([this] { return Done(); });
    all_seconds = Seconds(start);
    return shown;
  }

 private:
  static constexpr int kRowsOnScreen = 10;

  // Runs the event loop until `condition` holds, keeping the longest that
  // one turn of it took (the window's worst stall) in worst_seconds_.
  template <class Condition>
  void WaitUntil(Condition condition) {
    while (!condition()) {
      const auto turn = Clock::now();
      QApplication::processEvents(QEventLoop::AllEvents, 1);
      worst_seconds_ = std::max(worst_seconds_, Seconds(turn));
    }
  }
  bool Done() const { return !dialog_.Searching(); }

  double worst_seconds_ = 0;
  ui::FindDialog dialog_;
  QLineEdit* text_;
  QAbstractItemView* results_;
  QLabel* count_;
};

// A keystroke in the search field, from the key to its results on the
// screen (shown_ms; all_ms until every entry is looked at), against the
// same on the small book. `before` is the query already there.
void RunSearchKeystroke(benchmark::State& state, const QString& before, const QString& key) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  double reference_shown = 0, reference_all = 0;
  {
    OpenWindow window(kSmallBook, /*adds=*/false);
    OpenSearch search(window);
    for (int i = 0; i < kReferenceRounds; ++i) {
      search.Holding(before);
      double all_once = 0;
      reference_shown += search.Type(key, all_once) / kReferenceRounds;
      reference_all += all_once / kReferenceRounds;
    }
  }
  double shown = 0, all = 0, worst = 0;
  {
    OpenWindow window(entries, /*adds=*/false);
    OpenSearch search(window);
    for (auto _ : state) {
      search.Holding(before);
      double all_once = 0;
      const double shown_once = search.Type(key, all_once);
      shown += shown_once;
      all += all_once;
      worst = std::max(worst, search.WorstSeconds());
      state.SetIterationTime(shown_once);
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["reference_ms"] = reference_shown * 1e3;
  state.counters["extra_ms"] = (shown / n - reference_shown) * 1e3;
  state.counters["all_ms"] = all / n * 1e3;
  state.counters["reference_all_ms"] = reference_all * 1e3;
  state.counters["worst_turn_ms"] = worst * 1e3;
}

// The first keystroke of a search: every entry is looked at.
void BM_SearchFirstKeystroke(benchmark::State& state) {
  RunSearchKeystroke(state, QString(), QStringLiteral("и"));
}

// A keystroke that narrows a query of three characters: only the entries
// found so far are looked at.
void BM_SearchNarrowingKeystroke(benchmark::State& state) {
  RunSearchKeystroke(state, QStringLiteral("Ива"), QStringLiteral("н"));
}

// Closing the dialog (Escape) while a pasted query of thousands of words,
// each in every address, is being searched: from the key until the dialog
// is gone. Target: one frame.
void BM_CloseDuringSearch(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  OpenWindow window(entries, /*adds=*/false);
  QString words;
  for (int i = 0; i < 5000; ++i) words += QStringLiteral("ул. ");
  double total = 0;
  for (auto _ : state) {
    ui::FindDialog::Remembered remembered;
    auto dialog =
        std::make_unique<ui::FindDialog>(PhoneBook, PhoneBook.Count(), remembered, window.Window());
    dialog->show();
    dialog->findChild<QLineEdit*>(QStringLiteral("FindText"))->setText(words);
    const auto searching = Clock::now() + std::chrono::milliseconds(200);
    while (Clock::now() < searching) QApplication::processEvents();
    if (!dialog->Searching()) state.SkipWithError("the search ended before the close");
    const auto start = Clock::now();
    QTest::keyClick(dialog->findChild<QLineEdit*>(QStringLiteral("FindText")), Qt::Key_Escape);
    dialog.reset();
    QApplication::processEvents();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    total += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["frames"] = total / static_cast<double>(state.iterations()) / kFrameSeconds;
}

// A round's preparation (typing a number, say) takes longer than its
// action: a fixed number of rounds keeps the run short.
void WindowSizes(benchmark::internal::Benchmark* b) {
  BookSizes(b);
  b->Iterations(kReferenceRounds);
}

BENCHMARK(BM_PickerKeystroke)->Apply(WindowSizes);
BENCHMARK(BM_PickerWhileSorting)->Apply(WindowSizes)->UseManualTime()->Iterations(3);
BENCHMARK(BM_TabOutOfThePicker)->Apply(WindowSizes);
BENCHMARK(BM_ReturnInThePicker)->Apply(WindowSizes);
BENCHMARK(BM_ClickElsewhere)->Apply(WindowSizes);
BENCHMARK(BM_OpenTheDropDown)->Apply(WindowSizes);
BENCHMARK(BM_PageDownInTheDropDown)->Apply(WindowSizes);
BENCHMARK(BM_EndInTheDropDown)->Apply(WindowSizes);
BENCHMARK(BM_PickAnItem)->Apply(WindowSizes);
BENCHMARK(BM_AddEntry)->Apply(WindowSizes);
BENCHMARK(BM_AddWhileSorting)->Apply(WindowSizes)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SearchFirstKeystroke)->Apply(WindowSizes);
BENCHMARK(BM_SearchNarrowingKeystroke)->Apply(WindowSizes);
BENCHMARK(BM_CloseDuringSearch)->Apply(WindowSizes);
BENCHMARK(BM_ExitAfterTyping)->Apply(BookSizes)->Iterations(3);

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  // The offscreen platform says at every drop-down that it cannot raise it
  // or grab the keyboard; the figures need no such lines between them.
  static const QtMessageHandler qt_handler = qInstallMessageHandler(nullptr);
  qInstallMessageHandler(
      [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (!text.startsWith(QLatin1String("This plugin does not support"))) {
          qt_handler(type, context, text);
        }
      });
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
