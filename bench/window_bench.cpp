// What the user waits for in the window: one add, one keystroke in the
// phone picker. Each is held against one frame at 60 Hz.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <memory>

#include "bench/bench_data.h"
#include "ui/Main.h"
#include "ui/auto_complete_combo_box.h"
#include "ui/masked_number_edit.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFrameSeconds = 1.0 / 60;

// Answers every question with Yes and lets notices pass.
class AnsweringYes : public ui::MessageBoxes {
 public:
  void Notice(const QString&) override {}
  Answer Question(const QString&, const QString&) override { return Answer::Yes; }
  void Error(const QString& message) override { error = message; }
  QString error;
};

// A shown window on a copy of the data file of `entries` entries; the copy
// takes the save at the end.
class OpenWindow {
 public:
  explicit OpenWindow(std::size_t entries) : copy_(CopyOf(DataDirs::For(entries))), in_(copy_) {
    PhoneBook.Clear();
    window_ = std::make_unique<TfMain>(boxes_);
    window_->ShowCentered();
    QApplication::processEvents();
  }
  ~OpenWindow() {
    window_.reset();
    PhoneBook.Clear();
    std::filesystem::remove_all(copy_);
  }

  template <class Widget>
  Widget* Control(const char* name) {
    return window_->findChild<Widget*>(QString::fromLatin1(name));
  }
  const QString& error() const { return boxes_.error; }

 private:
  static std::filesystem::path CopyOf(const std::filesystem::path& dir) {
    const std::filesystem::path copy = MakeTempDir("phonebook-window");
    std::filesystem::copy_file(dir / phonebook::kDataFileName, copy / phonebook::kDataFileName);
    return copy;
  }

  std::filesystem::path copy_;
  WorkingDir in_;
  AnsweringYes boxes_;
  std::unique_ptr<TfMain> window_;
};

void ReportFrameRatio(benchmark::State& state, double seconds) {
  state.counters["frame_ratio"] =
      benchmark::Counter(seconds / static_cast<double>(state.iterations()) / kFrameSeconds);
}

// One add, from the press of the button to the notice: the checks, the
// question answered Yes, the write of the entry with its flush to the disk,
// and the picker's refresh. `next` numbers the new entry.
double TimedAdd(OpenWindow& window, std::size_t next) {
  auto* number = window.Control<ui::MaskedNumberEdit>("MaskEdit1");
  auto* first_name = window.Control<QLineEdit>("Edit1");
  auto* add = window.Control<QPushButton>("Button1");
  number->SetValue(QString::fromStdString(PhoneFor(next)));
  first_name->setText(QStringLiteral("Иван"));
  const auto start = Clock::now();
  add->click();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The add against the same add on an empty book, each with its flush
// (reference_ms; extra_ms is the difference of the means).
void BM_AddEntry(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  constexpr int kReferenceAdds = 50;
  double reference = 0;
  {
    OpenWindow empty(0);
    for (int i = 0; i < kReferenceAdds; ++i) reference += TimedAdd(empty, i);
    reference /= kReferenceAdds;
  }
  OpenWindow window(entries);
  std::size_t next = entries;
  double total = 0;
  for (auto _ : state) {
    const double seconds = TimedAdd(window, next++);
    total += seconds;
    state.SetIterationTime(seconds);
  }
  if (PhoneBook.Count() != next) state.SkipWithError("an add was refused");
  if (!window.error().isEmpty()) state.SkipWithError(qPrintable(window.error()));
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["reference_ms"] = reference * 1e3;
  state.counters["extra_ms"] = (mean - reference) * 1e3;
  ReportFrameRatio(state, total);
}

void TypeKey(QWidget* widget, QChar c) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
  QApplication::sendEvent(widget, &press);
  QApplication::sendEvent(widget, &release);
}

void BM_PickerKeystroke(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  OpenWindow window(entries);
  auto* picker = window.Control<ui::AutoCompleteComboBox>("ComboBox1");
  QLineEdit* edit = picker->lineEdit();
  edit->setFocus();
  // All but the last character of a number near the end of the list; the
  // last keystroke completes it.
  const QString number = QString::fromStdString(PhoneFor(entries - 1));
  const QString typed_first = number.left(number.size() - 2);
  const QChar last = number.at(number.size() - 2);
  double total = 0;
  for (auto _ : state) {
    edit->clear();
    edit->insert(typed_first);
    const auto start = Clock::now();
    TypeKey(edit, last);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    total += seconds;
    state.SetIterationTime(seconds);
  }
  if (picker->currentIndex() < static_cast<int>(entries) - 1000) {
    state.SkipWithError("the keystroke did not select an entry near the end");
  }
  ReportFrameRatio(state, total);
}

BENCHMARK(BM_AddEntry)->Apply(BookSizes);
BENCHMARK(BM_PickerKeystroke)->Apply(BookSizes);

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
