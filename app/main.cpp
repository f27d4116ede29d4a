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
    TfMain window(boxes);
    ui::QuitOnSignals quit_on_signals(&window);
    window.ShowCentered();
    QApplication::exec();
  }
  PhoneBook.Clear();
  return 0;
}
