#include "exchange/vcard_syntax.h"

#include <QStringDecoder>
#include <QStringList>
#include <algorithm>
#include <cstring>

#include "exchange/text_codec.h"

namespace exchange::vcard {
namespace {

// vCard 2.1 gives some parameters without their names.
QByteArray NameOfBareParameter(const QByteArray& value) {
  static const QList<QByteArray> encodings = {"QUOTED-PRINTABLE", "BASE64", "8BIT", "7BIT", "B"};
  return encodings.contains(value) ? QByteArray("ENCODING") : QByteArray("TYPE");
}

// Splits `text` at `separator` outside double quotes.
QList<QByteArray> SplitOutsideQuotes(const QByteArray& text, char separator) {
  QList<QByteArray> parts;
  QByteArray part;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == separator && !quoted) {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

QByteArray DecodeQuotedPrintable(const QByteArray& text) {
  QByteArray bytes;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const int high = i + 1 < text.size() ? HexValue(text.at(i + 1)) : -1;
    const int low = i + 2 < text.size() ? HexValue(text.at(i + 2)) : -1;
    if (text.at(i) == '=' && high >= 0 && low >= 0) {
      bytes += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      bytes += text.at(i);
    }
  }
  return bytes;
}

bool IsQuotedPrintable(QByteArrayView name_and_parameters) {
  return name_and_parameters.toByteArray().toUpper().contains("QUOTED-PRINTABLE");
}

}  // namespace

QList<QByteArray> Property::Values(QByteArrayView key) const {
  QList<QByteArray> values;
  for (const auto& [name, value] : parameters) {
    if (name != key) continue;
    QByteArray list = value.trimmed();
    if (list.size() >= 2 && list.startsWith('"') && list.endsWith('"')) {
      list = list.mid(1, list.size() - 2);
    }
    for (const QByteArray& one : list.split(',')) values.push_back(one.trimmed().toUpper());
  }
  return values;
}

void ForEachLogicalLine(QByteArrayView data, qsizetype first_line, qsizetype longest,
                        const std::function<void(qsizetype, QByteArrayView)>& take) {
  QByteArrayView logical;  // in `data`, or in `joined` once a line is joined to it
  QByteArray joined;
  bool is_joined = false;
  qsizetype logical_number = 0;
  qsizetype physical = first_line - 1;
  qsizetype at = 0;
  const auto join = [&](QByteArrayView more) {
    if (!is_joined) {
      joined.resize(0);
      joined.append(logical.first(std::min(logical.size(), longest + 1)));
      is_joined = true;
    }
    // A line past `longest` is only handed on as too long: what lies
    // beyond is not kept.
    joined.append(
        more.first(std::min(more.size(), std::max<qsizetype>(0, longest + 1 - joined.size()))));
    logical = joined;
  };
  while (at <= data.size()) {
    // The next physical line, ended by LF, CRLF or a lone CR.
    qsizetype end = at;
    while (end < data.size() && data[end] != '\n' && data[end] != '\r') ++end;
    const QByteArrayView line = data.sliced(at, end - at);
    ++physical;
    at = end + (end + 1 < data.size() && data[end] == '\r' && data[end + 1] == '\n' ? 2 : 1);
    // Looked into only where a line ends as a soft break would.
    const bool soft_break = logical.endsWith('=') && [&logical] {
      const qsizetype colon = logical.indexOf(':');
      return colon > 0 && IsQuotedPrintable(logical.first(colon));
    }();
    const bool folded = line.startsWith(' ') || line.startsWith('\t');
    if (logical_number > 0 && (folded || soft_break)) {
      // A quoted-printable soft break before a folded line (as Samsung's
      // phones write them): the break goes with the fold.
      if (soft_break) {
        join({});
        joined.chop(1);
      }
      join(folded ? line.sliced(1) : line);
      continue;
    }
    if (logical_number > 0) take(logical_number, logical);
    logical = line;
    is_joined = false;
    logical_number = physical;
  }
  if (logical_number > 0) take(logical_number, logical);
}

std::optional<Property> ParseLine(QByteArrayView line, bool (*wanted)(QByteArrayView name)) {
  // The first colon outside quotes ends the name and its parameters, the
  // first semicolon outside them the name.
  qsizetype colon = -1;
  qsizetype semicolon = -1;
  bool quoted = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == ';' && semicolon < 0) semicolon = i;
    if (c == ':') {
      colon = i;
      break;
    }
  }
  if (colon <= 0) return std::nullopt;
  const QByteArrayView name_part = line.first(semicolon < 0 ? colon : semicolon);
  Property property;
  const qsizetype dot = name_part.lastIndexOf('.');
  if (dot >= 0) property.group = name_part.first(dot).trimmed().toByteArray().toUpper();
  property.name = name_part.sliced(dot + 1).trimmed();
  if (!wanted(property.name)) return property;
  if (semicolon >= 0) {
    const QList<QByteArray> head =
        SplitOutsideQuotes(line.sliced(semicolon + 1, colon - semicolon - 1).toByteArray(), ';');
    for (const QByteArray& parameter : head) {
      const qsizetype equals = parameter.indexOf('=');
      if (equals < 0) {
        const QByteArray bare = parameter.trimmed().toUpper();
        property.parameters.push_back({NameOfBareParameter(bare), bare});
      } else {
        property.parameters.push_back(
            {parameter.left(equals).trimmed().toUpper(), parameter.mid(equals + 1).trimmed()});
      }
    }
  }
  QByteArrayView raw = line.sliced(colon + 1);
  if (property.parameters.isEmpty()) {
    property.value = DecodeUnlabelled(raw);
    return property;
  }
  QByteArray decoded;
  const QList<QByteArray> encoding = property.Values("ENCODING");
  if (encoding.contains("QUOTED-PRINTABLE")) {
    decoded = DecodeQuotedPrintable(raw.toByteArray());
    raw = decoded;
  }
  if (encoding.contains("BASE64") || encoding.contains("B")) raw = {};  // a photo, say
  const QList<QByteArray> charset = property.Values("CHARSET");
  // Without a CHARSET (or with one unknown), as the phone most likely
  // wrote it: UTF-8, else one of the Cyrillic 8-bit code pages.
  if (charset.isEmpty()) {
    property.value = DecodeUnlabelled(raw);
  } else {
    QStringDecoder decoder(charset.front());
    property.value = decoder.isValid() ? decoder.decode(raw) : DecodeUnlabelled(raw);
  }
  return property;
}

void ForEachComponent(const QString& value, const std::function<void(QStringView)>& each) {
  if (!value.contains(u'\\')) {
    // Nothing escaped: the parts are slices of the value.
    for (const QStringView part : QStringView(value).tokenize(u';')) each(part);
    return;
  }
  QString part;
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value.at(i);
    if (c == u'\\' && i + 1 < value.size()) {
      const QChar next = value.at(++i);
      part += next == u'n' || next == u'N' ? QChar(u'\n') : next;
    } else if (c == u';') {
      each(part);
      part.resize(0);
    } else {
      part += c;
    }
  }
  each(part);
}

QString Unescaped(const QString& value) {
  if (!value.contains(u'\\')) return value;
  QStringList parts;
  ForEachComponent(value, [&parts](QStringView part) { parts.push_back(part.toString()); });
  return parts.join(u';');
}

QString Escaped(const QString& text) {
  QString escaped;
  for (const QChar c : text) {
    if (c == u'\\' || c == u',' || c == u';') escaped += u'\\';
    if (c == u'\n') {
      escaped += QStringLiteral("\\n");
      continue;
    }
    // No other control character may end a line or start a property.
    if (c.category() == QChar::Other_Control) {
      escaped += u' ';
      continue;
    }
    escaped += c;
  }
  return escaped;
}

QByteArray Folded(QByteArray utf8) {
  constexpr qsizetype kMaxOctets = 75;
  if (utf8.size() <= kMaxOctets) return utf8.append("\r\n");
  QByteArray out;
  out.reserve(utf8.size() + (utf8.size() / kMaxOctets + 1) * 3);
  qsizetype on_line = 0;
  for (qsizetype i = 0; i < utf8.size();) {
    qsizetype length = 1;
    const auto lead = static_cast<unsigned char>(utf8.at(i));
    if (lead >= 0xF0)
      length = 4;
    else if (lead >= 0xE0)
      length = 3;
    else if (lead >= 0xC0)
      length = 2;
    if (on_line + length > kMaxOctets) {
      out.append("\r\n ");
      on_line = 1;
    }
    out.append(utf8.constData() + i, std::min(length, utf8.size() - i));
    on_line += length;
    i += length;
  }
  return out.append("\r\n");
}

qsizetype LineEnds(QByteArrayView data) {
  const char* const begin = data.data();
  const char* const end = begin + data.size();
  qsizetype ends = std::count(begin, end, '\n');
  // A CR counts where no LF follows it.
  for (const char* cr = begin;
       (cr = static_cast<const char*>(std::memchr(cr, '\r', static_cast<std::size_t>(end - cr))));
       ++cr) {
    if (cr + 1 == end || cr[1] != '\n') ++ends;
  }
  return ends;
}

}  // namespace exchange::vcard
