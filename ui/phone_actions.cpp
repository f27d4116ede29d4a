/*
 * Searches the desktop's association files for a tel: handler, and turns a shown number into the
 * forms handed to other programs. HasTelHandler tries the configuration folders, the data folders
 * and then the user's own menu entries, ending at the first hit. TelLinkOf builds on CopyFormOf,
 * so both refuse the same numbers.
 */
#include "ui/phone_actions.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTextStream>

#include "exchange/text_codec.h"
#include "exchange/written_number.h"

namespace ui {
namespace {

const QString kTelType = QStringLiteral("x-scheme-handler/tel");

// Whether a key file (mimeapps.list, mimeinfo.cache) gives the tel: type a
// program in any of its groups, or a menu entry declares it.
bool Names(const QString& path, const QString& key) {
  QFile file(path);
  // A file that is missing or cannot be read counts as naming nothing, so callers need not check
  // first.
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  QTextStream in(&file);
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (key == QLatin1String("MimeType")) {
      // The nine characters of "MimeType=" are cut off and whole list items compared, so
      // "x-scheme-handler/telnet" does not match.
      if (line.startsWith(QLatin1String("MimeType=")) &&
          line.mid(9).split(u';').contains(kTelType)) {
        return true;
      }
    } else if (line.startsWith(key + u'=') && !line.mid(key.size() + 1).trimmed().isEmpty()) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool HasTelHandler() {
  for (const QString& folder :
       QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) {
    if (Names(folder + QStringLiteral("/mimeapps.list"), kTelType)) return true;
  }
  for (const QString& folder :
       QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
    const QString applications = folder + QStringLiteral("/applications/");
    if (Names(applications + QStringLiteral("mimeapps.list"), kTelType) ||
        Names(applications + QStringLiteral("mimeinfo.cache"), kTelType)) {
      return true;
    }
  }
  // The user's own menu entries, which no cache may list yet.
  const QDir own(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                 QStringLiteral("/applications"));
  for (const QString& entry : own.entryList({QStringLiteral("*.desktop")}, QDir::Files)) {
    if (Names(own.filePath(entry), QStringLiteral("MimeType"))) return true;
  }
  return false;
}

std::optional<QString> CopyFormOf(const QString& shown) {
  const QString written =
      exchange::FromWindows1251(exchange::DialableNumber(exchange::ToWindows1251(shown)));
  // The "+7 " at the start is the sign of a whole number; any other result is refused.
  if (!written.startsWith(QLatin1String("+7 "))) return std::nullopt;
  return written;
}

std::optional<QString> TelLinkOf(const QString& shown) {
  const auto written = CopyFormOf(shown);
  if (!written) return std::nullopt;
  QString digits = *written;
  // Only the separators go: "+7 912 345-67-89" becomes "+79123456789".
  digits.remove(u' ').remove(u'-');
  return QStringLiteral("tel:") + digits;
}

}  // namespace ui
