#include "sync/ini_text.h"

namespace carddav {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

QByteArray Hex(char16_t c, int digits) {
  QByteArray hex;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) hex += kHex[(c >> shift) & 0xF];
  return hex;
}

// A key or group name: letters, digits and "_-." as they are, "/" (a
// group's end, which no key here holds) as "\", anything else as %XX or
// %UXXXX.
QByteArray KeyText(const QString& key) {
  QByteArray text;
  for (const QChar qc : key) {
    const char16_t c = qc.unicode();
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
        c == u'_' || c == u'-' || c == u'.') {
      text += static_cast<char>(c);
    } else if (c == u'/') {
      text += '\\';
    } else if (c <= 0xFF) {
      text += '%' + Hex(c, 2);
    } else {
      text += "%U" + Hex(c, 4);
    }
  }
  return text;
}

// A value: quoted where a comma would make it a list, or ";", "=" or
// spaces at its ends would be lost; controls, quotes and backslashes
// escaped. A \x escape runs on over hex digits: a digit after one is
// escaped too.
QByteArray ValueText(const QString& value) {
  QString text;
  bool quoted = false;
  bool after_hex = false;
  const auto hex = [&text](char16_t c) { text += QLatin1String("\\x" + Hex(c, 2)); };
  // A string that begins with "@" would be read as a typed value.
  if (value.startsWith(u'@')) text += u'@';
  for (const QChar qc : value) {
    const char16_t c = qc.unicode();
    if (c == u';' || c == u',' || c == u'=') quoted = true;
    if (after_hex && IsHexDigit(c)) {
      hex(c);
      continue;
    }
    after_hex = false;
    switch (c) {
      case u'"':
      case u'\\':
        text += u'\\';
        text += qc;
        break;
      case u'\n':
        text += QLatin1String("\\n");
        break;
      case u'\r':
        text += QLatin1String("\\r");
        break;
      case u'\t':
        text += QLatin1String("\\t");
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          hex(c);
          after_hex = true;
        } else {
          text += qc;
        }
    }
  }
  if (!text.isEmpty() && (text.front() == u' ' || text.back() == u' ')) quoted = true;
  const QByteArray utf8 = text.toUtf8();
  return quoted ? '"' + utf8 + '"' : utf8;
}

}  // namespace

QByteArray IniText(const IniGroups& groups) {
  QByteArray text;
  for (const auto& [name, keys] : groups) {
    if (keys.empty()) continue;
    if (!text.isEmpty()) text += '\n';
    text += '[' + (name.isEmpty() ? QByteArray("General") : KeyText(name)) + "]\n";
    for (const auto& [key, value] : keys) text += KeyText(key) + '=' + ValueText(value) + '\n';
  }
  return text;
}

}  // namespace carddav
