// The syntax of vCard 2.1, 3.0 and 4.0: content lines, their folding and
// quoted-printable continuations, a property's group, name, parameters
// and value, and a value's escapes and components. What the properties
// mean for a contact is the reader's (vcard.cpp).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>
#include <functional>
#include <optional>

namespace exchange::vcard {

// One property of a card: its name, its parameters and its value, decoded.
struct Property {
  QByteArray group;                                 // upper case; "item1" of "item1.TEL"
  QByteArrayView name;                              // as written, in the line parsed
  QList<QPair<QByteArray, QByteArray>> parameters;  // names in upper case
  QString value;

  // Every value of parameter `key`, comma lists split, in upper case.
  QList<QByteArray> Values(QByteArrayView key) const;
};

// Calls `take` with each of the card's logical lines, folded lines joined
// and quoted-printable values continued past their soft line breaks, and
// the number of the physical line it starts on; one line at a time, so
// that a large file is not held twice. A line that needs no joining is
// handed on where it lies in `data`; a joined one longer than `longest` is
// handed on cut to `longest` + 1 bytes.
void ForEachLogicalLine(QByteArrayView data, qsizetype first_line, qsizetype longest,
                        const std::function<void(qsizetype, QByteArrayView)>& take);

// One logical line as a property; nothing where it is none (no name
// before a colon). Only the group and name are read of a property for
// which `wanted` says no; of the others the value is decoded too: its
// quoted-printable, its CHARSET (without one, UTF-8 or a Cyrillic 8-bit
// code page), and a base64 value (a photo, say) as empty.
std::optional<Property> ParseLine(QByteArrayView line, bool (*wanted)(QByteArrayView name));

// Calls `each` with the value's parts, split at unescaped semicolons, each
// unescaped; a part is valid only during its call.
void ForEachComponent(const QString& value, const std::function<void(QStringView)>& each);

// A value with its escapes undone, its semicolons kept.
QString Unescaped(const QString& value);

// Escapes a text value as RFC 6350 asks.
QString Escaped(const QString& text);

// A content line, folded after every 75 octets without splitting a
// character, ended by CRLF.
QByteArray Folded(QByteArray utf8);

// The number of line ends in `data`: LF, CRLF or a lone CR, as lines are
// counted.
qsizetype LineEnds(QByteArrayView data);

}  // namespace exchange::vcard
