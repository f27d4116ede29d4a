#include "app/desktop_search.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <memory>

#include "app/qt_texts.h"
#include "desktop_search/search_service.h"

namespace app {
namespace {

// Starts the program in the home folder as the menu entry does, asking for
// `option` and `value`: the running window is handed the request, or a
// window opens.
void StartWindow(const QString& option, const QString& value) {
  QProcess::startDetached(QCoreApplication::applicationFilePath(), {option, value},
                          QDir::homePath());
}

}  // namespace

int ServeDesktopSearch(int argc, char* argv[]) {
  // The number is copied to the clipboard, which needs the display where
  // there is one.
  const bool display =
      !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  std::unique_ptr<QCoreApplication> application;
  if (display) {
    application = std::make_unique<QGuiApplication>(argc, argv);
  } else {
    application = std::make_unique<QCoreApplication>(argc, argv);
  }
  InstallRussianQtTexts(*application);
  // The book the menu entry opens.
  QDir::setCurrent(QDir::homePath());
  desktop_search::Activation activation;
  activation.show = [](const QString& number) { StartWindow(QStringLiteral("--show"), number); };
  activation.find = [](const QString& terms) { StartWindow(QStringLiteral("--find"), terms); };
  activation.copy = [display](const QString& number) {
    if (display) QGuiApplication::clipboard()->setText(number);
  };
  desktop_search::SearchService service(activation);
  QObject::connect(&service, &desktop_search::SearchService::Expired, application.get(),
                   &QCoreApplication::quit);
  if (!service.Register()) return 69;  // EX_UNAVAILABLE
  return QCoreApplication::exec();
}

}  // namespace app
