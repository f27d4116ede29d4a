#include "reports/outside_text.h"

namespace reports {
namespace {

// "\x1B" for a control below 0x80, "\u009B" or "\u202E" for the rest.
QString Escape(char16_t c) {
  const bool short_form = c < 0x80;
  return (short_form ? QStringLiteral("\\x") : QStringLiteral("\\u")) +
         QString::number(c, 16).toUpper().rightJustified(short_form ? 2 : 4, u'0');
}

bool ActsOnTheTerminal(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

QString ForTerminal(const QString& text) {
  QString safe;
  safe.reserve(text.size());
  for (const QChar c : text) {
    if (ActsOnTheTerminal(c.unicode())) {
      safe += Escape(c.unicode());
    } else {
      safe += c;
    }
  }
  return safe;
}

QString ForNotification(const QString& text) { return text.toHtmlEscaped(); }

QString ForGuessingWidget(const QString& text) {
  // A tag makes it markup whatever it holds; the spaces stay as they are.
  return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
         QStringLiteral("</p>");
}

}  // namespace reports
