#include "exchange/text_codec.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace exchange {
namespace {

constexpr char kCodePage[] = "windows-1251";
constexpr char kUnmappable = '?';

// The code page's two directions as tables, made once from the system's
// converter: a conversion is then a look-up a character, with no
// converter to set up.
struct CodePageTables {
  std::array<char16_t, 256> to_unicode{};
  // For each UTF-16 code unit, the byte that decodes to it, where one does.
  std::array<std::uint8_t, std::numeric_limits<char16_t>::max() + 1> from_unicode{};

  std::optional<char> ByteFor(char16_t c) const {
    const std::uint8_t byte = from_unicode[c];
    if (to_unicode[byte] != c) return std::nullopt;
    return static_cast<char>(byte);
  }
};

const CodePageTables& Tables() {
  static const CodePageTables tables = [] {
    CodePageTables made;
    char all[256];
    for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
    QStringDecoder decoder(kCodePage);
    const QString decoded = decoder.decode(QByteArrayView(all, sizeof all));
    // A single-byte code page: one character a byte. A byte the code page
    // leaves undefined decodes to U+FFFD, which no byte stands for.
    for (int b = 0; b < 256 && b < decoded.size(); ++b) {
      const char16_t c = decoded.at(b).unicode();
      made.to_unicode[b] = c;
      if (c != u'\uFFFD') made.from_unicode[c] = static_cast<std::uint8_t>(b);
    }
    return made;
  }();
  return tables;
}

// A character outside the tables, which the system's converter may still
// map (a best fit); `text` is one character, a surrogate pair perhaps.
std::optional<std::string> ConvertOne(QStringView text) {
  thread_local QStringEncoder encoder(kCodePage);
  encoder.resetState();
  const QByteArray encoded = encoder.encode(text);
  if (encoder.hasError() || encoded.isEmpty()) return std::nullopt;
  return encoded.toStdString();
}

// Converts `text`, calling `unmappable` for each character the code page
// cannot hold; stops when it returns false.
template <class Unmappable>
bool Encode(const QString& text, std::string& bytes, Unmappable unmappable) {
  const CodePageTables& tables = Tables();
  bytes.reserve(static_cast<std::size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (const auto byte = tables.ByteFor(text.at(i).unicode())) {
      bytes += *byte;
      continue;
    }
    const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    if (const auto converted = ConvertOne(QStringView(text).mid(i, length))) {
      bytes += *converted;
    } else if (!unmappable(bytes)) {
      return false;
    }
    i += length - 1;
  }
  return true;
}

}  // namespace

std::string ToWindows1251(const QString& text) {
  std::string bytes;
  Encode(text, bytes, [](std::string& so_far) {
    so_far += kUnmappable;
    return true;
  });
  return bytes;
}

std::optional<std::string> ToWindows1251Exactly(const QString& text) {
  std::string bytes;
  if (!Encode(text, bytes, [](std::string&) { return false; })) return std::nullopt;
  return bytes;
}

QString FromWindows1251(std::string_view bytes) {
  const CodePageTables& tables = Tables();
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  QChar* out = text.data();
  for (const char byte : bytes) *out++ = QChar(tables.to_unicode[static_cast<std::uint8_t>(byte)]);
  return text;
}

namespace {

// Whether Cyrillic bytes read as KOI8-R make Russian words rather than
// as Windows-1251, by the letters they make: the two code pages have
// capitals and small letters the other way round (0xC0-0xDF and
// 0xE0-0xFF), and a word's letters after its first are small ones.
bool LooksLikeKoi8(QByteArrayView bytes) {
  qsizetype koi8 = 0, windows = 0;
  bool in_word = false;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    const bool letter = byte >= 0xC0;
    if (letter && in_word) ++(byte < 0xE0 ? koi8 : windows);
    in_word = letter;
  }
  return koi8 > windows;
}

// Calls `each(piece, utf8)` with every piece of `bytes` (with the line
// end or separator that ends it), `utf8` whether it is valid UTF-8. A
// piece is a line, cut where a value's parts are (";", ",", tab): a line
// may hold a UTF-8 value beside one in a code page. Returns whether the
// pieces that are not UTF-8 look like KOI8-R together, rather than
// Windows-1251.
template <class Each>
bool ForEachPieceByEncoding(QByteArrayView bytes, Each each) {
  QByteArray others;
  qsizetype from = 0;
  for (qsizetype at = 0; at < bytes.size(); ++at) {
    const char c = bytes[at];
    if (c != '\n' && c != ';' && c != ',' && c != '\t' && at + 1 < bytes.size()) continue;
    const QByteArrayView piece = bytes.sliced(from, at + 1 - from);
    const bool utf8 = piece.isValidUtf8();
    if (!utf8) others += piece;
    each(piece, utf8);
    from = at + 1;
  }
  return LooksLikeKoi8(others);
}

std::optional<QString> DecodeStrictly(QStringDecoder decoder, QByteArrayView bytes) {
  const QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

}  // namespace

QString DecodeUnlabelled(QByteArrayView bytes) {
  // Most values are ASCII or UTF-8: checked and decoded without a decoder.
  if (!bytes.startsWith("\xEF\xBB\xBF") && bytes.isValidUtf8()) return QString::fromUtf8(bytes);
  if (auto utf8 = DecodeStrictly(QStringDecoder(QStringDecoder::Utf8), bytes)) return *utf8;
  // Files joined together, or rows added by another program, mix UTF-8
  // with a code page, even within a line: a piece that is valid UTF-8 is
  // kept as UTF-8, and the others are read in the code page they look like
  // together.
  std::vector<std::pair<QByteArrayView, bool>> lines;
  const bool koi8 = ForEachPieceByEncoding(
      bytes, [&lines](QByteArrayView line, bool utf8) { lines.emplace_back(line, utf8); });
  QString text;
  text.reserve(bytes.size());
  for (const auto& [line, utf8] : lines) {
    if (utf8) {
      text += QString::fromUtf8(line);
    } else if (koi8) {
      text += QStringDecoder("KOI8-R").decode(line);
    } else {
      text += FromWindows1251(std::string_view(line.data(), static_cast<std::size_t>(line.size())));
    }
  }
  return text;
}

namespace {

// The code page a line of a vCard names for its value ("N;CHARSET=KOI8-R:"),
// where it names one.
QString LabelledCodePage(QByteArrayView line) {
  const qsizetype colon = line.indexOf(':');
  const QByteArray head = (colon < 0 ? line : line.first(colon)).toByteArray().toUpper();
  const qsizetype at = head.indexOf(";CHARSET=");
  if (at < 0) return {};
  QByteArray name = head.sliced(at + 9);
  if (const qsizetype end = name.indexOf(';'); end >= 0) name.truncate(end);
  return QString::fromLatin1(name.trimmed());
}

}  // namespace

std::vector<CodePageLine> MixedLines(QByteArrayView text) {
  if (text.isValidUtf8() || text.startsWith("\xFF\xFE") || text.startsWith("\xFE\xFF")) return {};
  std::vector<QByteArrayView> lines;
  for (qsizetype from = 0; from < text.size();) {
    qsizetype end = text.indexOf('\n', from);
    end = end < 0 ? text.size() : end + 1;
    lines.push_back(text.sliced(from, end - from));
    from = end;
  }
  std::vector<CodePageLine> mixed;
  bool utf8_letters = false;
  const auto has_letters = [](QByteArrayView bytes) {
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A line folded inside a letter (as vCard and LDIF fold at 75 octets)
    // is valid UTF-8 once its continuation lines are joined to it.
    std::size_t last = i;
    if (!lines[i].isValidUtf8()) {
      QByteArray joined = lines[i].toByteArray();
      while (last + 1 < lines.size() &&
             (lines[last + 1].startsWith(' ') || lines[last + 1].startsWith('\t'))) {
        while (joined.endsWith('\n') || joined.endsWith('\r')) joined.chop(1);
        joined += lines[++last].sliced(1);
        if (QByteArrayView(joined).isValidUtf8()) break;
      }
      if (!QByteArrayView(joined).isValidUtf8()) last = i;
    }
    if (last != i || lines[i].isValidUtf8()) {
      for (std::size_t k = i; k <= last; ++k) utf8_letters = utf8_letters || has_letters(lines[k]);
      i = last;
      continue;
    }
    // Read as its own label says, else by its pieces that are not UTF-8.
    CodePageLine noted{static_cast<qsizetype>(i) + 1, LabelledCodePage(lines[i]), false};
    QByteArray others;
    ForEachPieceByEncoding(lines[i], [&](QByteArrayView piece, bool utf8) {
      if (!utf8) others += piece;
      if (utf8 && has_letters(piece)) noted.partly = true;
    });
    if (noted.code_page.isEmpty()) {
      noted.code_page =
          LooksLikeKoi8(others) ? QStringLiteral("KOI8-R") : QStringLiteral("Windows-1251");
    }
    mixed.push_back(noted);
  }
  if (!utf8_letters) return {};
  return mixed;
}

namespace {

// Whether the NULs of `bytes`, if any, are strays in a text: each alone,
// and few. A binary file's come in runs, and text in UTF-16 has one every
// other character.
bool NulsAreStrays(QByteArrayView bytes) {
  qsizetype nuls = 0;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\0') continue;
    if (i + 1 < bytes.size() && bytes[i + 1] == '\0') return false;
    ++nuls;
  }
  return nuls <= bytes.size() / 64 + 1;
}

}  // namespace

std::optional<QString> DecodeText(QByteArrayView bytes) {
  // What old programs put at the end of a file: NULs, a DOS Ctrl-Z.
  while (!bytes.isEmpty() && (bytes.back() == '\0' || bytes.back() == '\x1A')) bytes.chop(1);
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    return DecodeStrictly(QStringDecoder(QStringDecoder::Utf8), bytes.sliced(3));
  }
  if (bytes.startsWith("\xFF\xFE")) {
    return DecodeStrictly(QStringDecoder(QStringDecoder::Utf16LE), bytes.sliced(2));
  }
  if (bytes.startsWith("\xFE\xFF")) {
    return DecodeStrictly(QStringDecoder(QStringDecoder::Utf16BE), bytes.sliced(2));
  }
  if (!NulsAreStrays(bytes)) return std::nullopt;
  QString text = DecodeUnlabelled(bytes);
  // Files joined together, each with its byte order mark.
  text.remove(QChar(0xFEFF));
  return text;
}

std::optional<QByteArrayView> Utf8Text(QByteArrayView bytes, QByteArray& converted) {
  QByteArrayView text = bytes;
  while (!text.isEmpty() && (text.back() == '\0' || text.back() == '\x1A')) text.chop(1);
  if (text.startsWith("\xEF\xBB\xBF")) text = text.sliced(3);
  const bool utf16 = text.startsWith("\xFF\xFE") || text.startsWith("\xFE\xFF");
  if (!utf16 && NulsAreStrays(text) && text.isValidUtf8()) {
    // Files joined together, each with its byte order mark.
    if (!text.contains("\xEF\xBB\xBF")) return text;
    converted = text.toByteArray().replace("\xEF\xBB\xBF", "");
    return QByteArrayView(converted);
  }
  const std::optional<QString> decoded = DecodeText(bytes);
  if (!decoded) return std::nullopt;
  converted = decoded->toUtf8();
  return QByteArrayView(converted);
}

QString SearchForm(const QString& text) {
  QString folded;
  folded.reserve(text.size());
  // Composed first, so that a letter with an accent Windows-1251 holds
  // ("и" and a breve) is that letter ("й").
  for (const QChar c : text.normalized(QString::NormalizationForm_C)) {
    if (c.isSpace()) {
      folded += u' ';
      continue;
    }
    if (c.isHighSurrogate() || c.isLowSurrogate() || ToWindows1251Exactly(QString(c))) {
      folded += c;
      continue;
    }
    // A mark on its own, or a letter with one: the letters without marks.
    for (const QChar part : QString(c).normalized(QString::NormalizationForm_D)) {
      if (!part.isMark()) folded += part;
    }
  }
  return folded;
}

const std::array<unsigned char, 256>& Windows1251Folding() {
  static const std::array<unsigned char, 256> folding = [] {
    const CodePageTables& tables = Tables();
    std::array<unsigned char, 256> made{};
    for (int b = 0; b < 256; ++b) {
      made[b] = static_cast<unsigned char>(b);
      QString folded = QString(QChar(tables.to_unicode[b])).toCaseFolded();
      if (folded == QStringLiteral("ё")) folded = QStringLiteral("е");
      if (folded.size() != 1) continue;
      if (const auto byte = tables.ByteFor(folded.at(0).unicode())) {
        made[b] = static_cast<unsigned char>(*byte);
      }
    }
    return made;
  }();
  return folding;
}

}  // namespace exchange
