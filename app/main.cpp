// The program's entry: the application, its one window, and the order in
// which the phone book is loaded, shown, saved and released.
#include "ui/Main.h"

#include <QApplication>
#include <QIcon>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/claim_server.h"
#include "app/command_line.h"
#include "app/desktop_search.h"
#include "app/qt_texts.h"
#include "app/quit_signals.h"
#include "app/single_copy.h"
#include "app/window_sync.h"
#include "exchange/exit_status.h"
#include "phonebook/data_file.h"
#include "sync/background_sync.h"
#include "sync/relay.h"
#include "ui/front_requests.h"

namespace {

// The window's icon: the installed theme's, or the one built in, so that
// task bars show it also for a copy run from where it was built.
QIcon ProgramIcon() {
  QIcon built_in;
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    built_in.addFile(QStringLiteral(":/icons/phonebook-%1.png").arg(size), QSize(size, size));
  }
  return QIcon::fromTheme(QStringLiteral("phonebook"), built_in);
}

// Qt ends the program with exit() when the display connection breaks,
// which never destroys the window: the save runs here instead, with no
// screen left to report on (the window's sync stopped first, as the save
// does).
void SaveAtAbruptExit() {
  if (fMain == nullptr) return;
  ui::StandardErrorReports reports;
  fMain->SaveNow(reports);
}

// Whether the session names a display, X's or Wayland's, for the window
// or a box.
bool NamesADisplay() {
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Native Wayland cannot centre the window, and its compositors offer a
// fixed dialog buttons it cannot honour; XWayland gives the window it is.
// A user who wants native Wayland says so with QT_QPA_PLATFORM.
void PreferX11OverWayland() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY") &&
      !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
}

const char kNoDisplay[] =
    "phonebook: нет дисплея (не заданы DISPLAY и WAYLAND_DISPLAY): окну программы нужен "
    "графический сеанс. Без окна записи выгружаются и загружаются так: phonebook --help\n";

const char kSilentCopy[] =
    "Файл %1 открыт другой копией программы, которая не отвечает. "
    "Закройте её или завершите её процесс.";
const char kSilentHolder[] =
    "Файл %1 открыт программой «%2» (процесс %3), которая не отвечает. "
    "Закройте её или завершите её процесс.";

// Another copy holds the data file and does not answer: said on standard
// error, and in a box while there is a display to show one, naming the
// process where the system tells it. The file is not touched. Returns the
// exit status.
int ReportSilentCopy(int argc, char* argv[], const phonebook::LockHolder& holder) {
  const QString file = QLatin1String(phonebook::kDataFileName);
  const QString text = holder.pid > 0 ? QString::fromUtf8(kSilentHolder)
                                            .arg(file, QString::fromStdString(holder.program),
                                                 QString::number(holder.pid))
                                      : QString::fromUtf8(kSilentCopy).arg(file);
  ui::StandardErrorReports().Error(text);
  PreferX11OverWayland();
  if (NamesADisplay()) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    app::InstallRussianQtTexts(app);
    ui::QtMessageBoxes([] { return static_cast<QWidget*>(nullptr); }).Error(text);
  }
  return exchange::kWindowFailed;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Past a file-size limit a write fails with an error, which is reported
  // and undone, instead of the program being killed half-way.
  std::signal(SIGXFSZ, SIG_IGN);

  // With options the program works on the data file from the command line
  // and opens no window; with files alone it opens the window and imports
  // them, and --show and --find (the desktop's search) open it on an entry
  // or a search. The desktop's search itself needs no window.
  if (argc == 2 && std::string_view(argv[1]) == "--search-provider") {
    return app::ServeDesktopSearch(argc, argv);
  }
  const app::WindowRequest asked = app::WindowRequestOf(argc, argv);
  if (argc > 1 && asked.Empty()) return RunCommandLine(argc, argv);

  // Without a display the window has nowhere to go: said plainly, instead
  // of Qt's abort.
  if (!NamesADisplay() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    std::fputs(kNoDisplay, stderr);
    return exchange::kNoDisplay;
  }

  // A second start on the same data file hands over to the running copy
  // before it touches the display or the file.
  app::SingleCopy single_copy(phonebook::kDataFileName, app::Ask::kComeToFront, geteuid(),
                              app::RequestText(asked));
  if (single_copy.State() == app::Claim::kOtherAnswers) return 0;
  if (single_copy.State() == app::Claim::kOtherSilent) {
    return ReportSilentCopy(argc, argv, single_copy.Holder());
  }
  if (single_copy.State() == app::Claim::kUnguarded) {
    ui::StandardErrorReports().Error(QString::fromUtf8(app::kUnguardedWarning));
  }

  PreferX11OverWayland();
  QApplication app(argc, argv);
  // The form's fixed sizes are made for Fusion's padding; other styles a
  // desktop may choose (Adwaita's, say) cut its fields. Fusion takes the
  // desktop's palette where it gives one, so a dark desktop stays dark.
  QApplication::setStyle(QStringLiteral("Fusion"));
  QGuiApplication::setDesktopFileName(QStringLiteral(PHONEBOOK_APP_ID));
  QApplication::setWindowIcon(ProgramIcon());
  app::InstallRussianQtTexts(app);
  ui::QtMessageBoxes boxes([] { return static_cast<QWidget*>(fMain); });
  std::atexit(SaveAtAbruptExit);
  bool save_failed = false;
  {
    // Watching from the start: a log-out during the start-up error box
    // still ends the program through the save. After a quit signal nobody
    // may be there to answer a box.
    std::unique_ptr<app::QuitOnSignals> quit_on_signals;
    try {
      quit_on_signals = std::make_unique<app::QuitOnSignals>([&boxes] { boxes.StopAsking(); });
    } catch (const std::runtime_error& error) {
      ui::StandardErrorReports().Error(QString::fromLocal8Bit(error.what()));
    }
    // Later starts are answered from here on, also while the load's error
    // box waits for the user; the window is brought to the front once it
    // exists. A sync asked from the command line is the window's: one
    // asked before there is a window waits for it, and its outcome goes
    // back to the asker.
    ui::FrontRequests front_requests;
    app::WindowSync* syncing = nullptr;
    std::vector<app::Knock> waiting_syncs;
    const auto relay = [&syncing](app::Knock knock) {
      const auto request = carddav::ReadRequestText(knock.text);
      carddav::BackgroundSync* sync = syncing != nullptr ? syncing->Sync() : nullptr;
      if (sync == nullptr || !request) return;  // the asker hears nothing
      auto asker = std::make_shared<phonebook::UniqueFd>(std::move(knock.connection));
      sync->SyncAsked(request->target, request->credentials,
                      [asker](const exchange::Outcome& outcome) {
                        app::SingleCopy::Reply(std::move(*asker), carddav::OutcomeText(outcome));
                      });
    };
    // What a start asked of the window, done once it is up.
    TfMain* importing = nullptr;
    app::WindowRequest waiting = asked;
    const auto carry_out = [&importing, &waiting] {
      if (importing == nullptr) return;
      const app::WindowRequest request = std::exchange(waiting, {});
      if (!request.files.isEmpty()) importing->ImportFiles(request.files);
      if (!request.show.isEmpty()) importing->ShowNumber(request.show);
      if (!request.find.isEmpty()) importing->FindText(request.find);
    };
    // On the window's thread: the window answers for itself.
    const auto take = [&](app::Knock knock) {
      if (knock.kind == app::Knock::Kind::kFront) {
        const std::size_t files_from = knock.text.find('\0');
        const std::string token = knock.text.substr(0, files_from);
        app::SingleCopy::Reply(std::move(knock.connection), {});
        front_requests.Requested(token);
        if (files_from != std::string::npos) {
          const app::WindowRequest request = app::RequestOfText(knock.text.substr(files_from + 1));
          waiting.files += request.files;
          if (!request.show.isEmpty()) waiting.show = request.show;
          if (!request.find.isEmpty()) waiting.find = request.find;
          carry_out();
        }
      } else if (syncing == nullptr) {
        waiting_syncs.push_back(std::move(knock));
      } else {
        relay(std::move(knock));
      }
    };
    // Read beside the window's thread, so that a start that says nothing
    // never holds the window up; handed to it whole.
    app::ClaimServer claim_server(single_copy.Sockets(), geteuid(), [&](app::Knock knock) {
      auto taken = std::make_shared<app::Knock>(std::move(knock));
      QMetaObject::invokeMethod(
          &front_requests, [&take, taken] { take(std::move(*taken)); }, Qt::QueuedConnection);
    });
    TfMain window(boxes);
    app::WindowSync sync(window, app::WindowSync::Interval());
    syncing = &sync;
    for (app::Knock& knock : waiting_syncs) relay(std::move(knock));
    waiting_syncs.clear();
    front_requests.SetWindow(&window);
    // Once an add or a sync has made the file, hard links to it meet this
    // claim too.
    const auto claim_file = [&] {
      if (const auto socket = single_copy.ClaimFile()) claim_server.Watch(*socket);
    };
    QObject::connect(&window, &TfMain::EntryAdded, &front_requests, claim_file);
    QObject::connect(&window, &TfMain::EntriesImported, &front_requests, claim_file);
    QObject::connect(sync.Sync(), &carddav::BackgroundSync::EntriesReceived, &front_requests,
                     claim_file);
    if (quit_on_signals) quit_on_signals->Watch(&window);
    if (!quit_on_signals || !quit_on_signals->Requested()) {
      window.ShowCentered();
      sync.Start();
      importing = &window;
      carry_out();
      QApplication::exec();
    }
    importing = nullptr;
    window.hide();
    sync.Stop();
    window.SaveNow(boxes);
    save_failed = window.SaveFailed();
  }
  PhoneBook.Clear();
  return save_failed ? exchange::kWindowFailed : 0;
}
