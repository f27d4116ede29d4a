// Conversion between Unicode text (the window's, a vCard's, a CSV file's)
// and the one-byte Windows-1251 text of the phone book.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace exchange {

// Each character that Windows-1251 cannot hold becomes "?".
std::string ToWindows1251(const QString& text);

// The text in Windows-1251, or nothing when a character has no byte there:
// for looking text up, where a "?" would match a real "?".
std::optional<std::string> ToWindows1251Exactly(const QString& text);

QString FromWindows1251(std::string_view bytes);

// The text of a file another program wrote, in the encoding it most likely
// has: UTF-8 or UTF-16 where a byte order mark says so, UTF-8 where the
// bytes are valid UTF-8, else Windows-1251 or KOI8-R, whichever puts more
// of the Cyrillic letters in small letters (as text mostly is), a line at
// a time where lines differ, and a value at a time within a line: a value
// of valid UTF-8 as UTF-8. Nothing
// for bytes that are not text: NULs outside UTF-16 but for a few strays,
// each alone, which stay in the text for its reader to drop.
std::optional<QString> DecodeText(QByteArrayView bytes);

// The same text in UTF-8: a view of `bytes` where they are UTF-8 already
// (past a byte order mark, without what DecodeText drops at the end),
// else of `converted`, which it fills. Nothing where DecodeText gives
// nothing.
std::optional<QByteArrayView> Utf8Text(QByteArrayView bytes, QByteArray& converted);

// Where a text mixes lines of valid UTF-8 (with letters beyond ASCII)
// with lines that are not, read in a code page: those lines (from 1), each
// with the code page its values were read in (the one a vCard line names,
// else the one its bytes look like) and whether some of its values were
// valid UTF-8 beside them. A line folded inside a letter counts as the
// UTF-8 it is once unfolded. Nothing where it does not mix: all UTF-8,
// all in a code page, or UTF-16.
struct CodePageLine {
  qsizetype line;
  QString code_page;
  bool partly;  // the line's other values were UTF-8
};
std::vector<CodePageLine> MixedLines(QByteArrayView text);

// One 8-bit value of a file whose encoding was not given (a vCard value
// without CHARSET): as DecodeText, without byte order marks.
QString DecodeUnlabelled(QByteArrayView bytes);

// `text` as a search compares it with the phone book's: every kind of white
// space (tabs, line ends, no-break and other Unicode spaces) a plain space,
// and each character Windows-1251 cannot hold without its accents where
// that leaves one it can ("é" as "e", a stress-marked "е́" as "е"); "й" and
// "ё", which it holds, stay as they are.
QString SearchForm(const QString& text);

// For each Windows-1251 byte, the byte of its case-folded letter, "ё"
// folded as "е"; a byte without another case stands for itself. Made once
// from the same conversion tables.
const std::array<unsigned char, 256>& Windows1251Folding();

}  // namespace exchange
