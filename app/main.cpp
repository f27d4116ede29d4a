// The program's entry: the application, its one window, and the order in
// which the phone book is loaded, shown, saved and released.
#include "ui/Main.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <csignal>

#include "ui/quit_signals.h"

namespace {

// Qt's own texts (the Yes, No and Cancel buttons) in the user's language.
void InstallQtTranslations(QApplication& app) {
  auto* translator = new QTranslator(&app);
  if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(translator);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  // Past a file-size limit the save fails with an error instead of the
  // program being killed half-way.
  std::signal(SIGXFSZ, SIG_IGN);

  QApplication app(argc, argv);
  InstallQtTranslations(app);
  ui::QtMessageBoxes boxes([] { return static_cast<QWidget*>(fMain); });
  {
    // Watching from the start: a log-out during the start-up error box
    // still ends the program through the save.
    ui::QuitOnSignals quit_on_signals;
    TfMain window(boxes);
    quit_on_signals.Watch(&window);
    if (!quit_on_signals.Requested()) {
      window.ShowCentered();
      QApplication::exec();
    }
  }
  PhoneBook.Clear();
  return 0;
}
