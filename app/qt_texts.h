// Qt's own texts (standard buttons, the command-line parser's help and
// errors) in Russian, as the program's own are, whatever the locale.
#pragma once

class QCoreApplication;
class QTranslator;

namespace app {

// Loads Qt's Russian translations into `app`, where they are installed;
// returns them (owned by `app`), or nothing.
QTranslator* InstallRussianQtTexts(QCoreApplication& app);

}  // namespace app
