// vCard 2.1, 3.0 and 4.0 in, vCard 3.0 out.
#include <QList>
#include <QStringDecoder>
#include <QStringList>
#include <QUuid>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "exchange/contacts.h"
#include "exchange/text_codec.h"
#include "exchange/texts.h"
#include "exchange/written_number.h"
#include "phonebook/full_number.h"

namespace exchange {
namespace {

// The properties a card's contact is made of; any other is read only as
// far as its name.
enum class Name { kBegin, kEnd, kN, kFN, kTel, kLabel, kAdr, kAgent, kOther };

Name NameOf(QByteArrayView name) {
  static constexpr std::pair<QByteArrayView, Name> kTaken[] = {
      {"BEGIN", Name::kBegin}, {"END", Name::kEnd},     {"N", Name::kN},
      {"FN", Name::kFN},       {"TEL", Name::kTel},     {"X-ABLABEL", Name::kLabel},
      {"ADR", Name::kAdr},     {"AGENT", Name::kAgent},
  };
  for (const auto& [text, taken] : kTaken) {
    if (name.compare(text, Qt::CaseInsensitive) == 0) return taken;
  }
  return Name::kOther;
}

// One property of a card: its name, its parameters and its value, decoded.
struct Property {
  QByteArray group;  // upper case; "item1" of "item1.TEL"
  Name name = Name::kOther;
  QList<QPair<QByteArray, QByteArray>> parameters;  // names in upper case
  QString value;

  // Every value of parameter `key`, comma lists split, in upper case.
  QList<QByteArray> Values(QByteArrayView key) const {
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
};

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

// Calls `take` with each of the card's logical lines, folded lines joined
// and quoted-printable values continued past their soft line breaks, and
// the number of the physical line it starts on; one line at a time, so
// that a large file is not held twice. A line that needs no joining is
// handed on where it lies in `data`; a joined one longer than `longest` is
// handed on cut to `longest` + 1 bytes.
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

std::optional<Property> ParseLine(QByteArrayView line) {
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
  property.name = NameOf(name_part.sliced(dot + 1).trimmed());
  if (property.name == Name::kOther) return property;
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

// Calls `each` with the value's parts, split at unescaped semicolons, each
// unescaped; a part is valid only during its call.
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

// A tel: URI's number, without its parameters.
QString NumberOfTel(const QString& value) {
  QString number = value.trimmed();
  if (number.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive)) {
    // A tel: URI's parameters are dropped, but for its extension, which
    // is told as any written extension is.
    const QStringList parts = number.mid(4).split(u';');
    number = parts.front();
    for (const QString& parameter : parts.mid(1)) {
      if (parameter.startsWith(QLatin1String("ext="), Qt::CaseInsensitive)) {
        number += QStringLiteral(" доб. ") + parameter.mid(4);
      }
    }
  }
  return number;
}

// What a card's lines say beyond the contact itself.
struct CardState {
  bool have_address = false;
  std::vector<QByteArray> phone_groups;  // the group of each of the contact's phones
  QList<QByteArray> mobile_groups;       // groups labelled mobile (iOS's X-ABLabel)
};

void TakeProperty(const Property& property, Contact& contact, CardState& state) {
  bool& have_address = state.have_address;
  if (property.name == Name::kN) {
    QString* const parts[] = {&contact.family_name, &contact.given_name, &contact.additional_name};
    for (QString* part : parts) part->clear();
    std::size_t at = 0;
    ForEachComponent(property.value, [&](QStringView part) {
      if (at < std::size(parts)) *parts[at] = part.trimmed().toString();
      ++at;
    });
  } else if (property.name == Name::kFN) {
    contact.formatted_name = Unescaped(property.value).trimmed();
  } else if (property.name == Name::kTel) {
    const QList<QByteArray> types = property.Values("TYPE");
    const bool mobile = types.contains("CELL") || types.contains("MOBILE");
    contact.phones.push_back({NumberOfTel(Unescaped(property.value)), mobile});
    state.phone_groups.push_back(property.group);
  } else if (property.name == Name::kLabel && !property.group.isEmpty() &&
             NamesAMobile(property.value)) {
    state.mobile_groups.push_back(property.group);
  } else if (property.name == Name::kAdr && !have_address) {
    // The first address: its parts as one line, as Russian addresses are
    // written: the street, the flat (the extended address), the city, the
    // region, the postcode, the post box, the country.
    std::vector<QString> parts;
    ForEachComponent(property.value,
                     [&parts](QStringView part) { parts.push_back(part.trimmed().toString()); });
    parts.resize(std::max<std::size_t>(parts.size(), 7));
    std::vector<std::size_t> order = {2, 1, 3, 4, 5, 0, 6};
    for (std::size_t extra = order.size(); extra < parts.size(); ++extra) order.push_back(extra);
    QString address;
    for (const std::size_t component : order) {
      if (parts[component].isEmpty()) continue;
      if (!address.isEmpty()) address += QStringLiteral(", ");
      address += parts[component];
    }
    contact.address = address;
    have_address = true;
  }
}

// Escapes a text value as RFC 6350 asks.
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

// A content line, folded after every 75 octets without splitting a
// character, ended by CRLF.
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

// For each Windows-1251 byte: its UTF-8, escaped as a vCard text value
// holds it, and whether it is white space.
struct ByteTexts {
  std::array<QByteArray, 256> escaped;
  std::array<bool, 256> space;
};

const ByteTexts& Windows1251Texts() {
  static const ByteTexts texts = [] {
    ByteTexts made;
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      const QString text = FromWindows1251(std::string_view(&byte, 1));
      made.escaped[static_cast<std::size_t>(b)] = Escaped(text).toUtf8();
      made.space[static_cast<std::size_t>(b)] = text.front().isSpace();
    }
    return made;
  }();
  return texts;
}

std::string_view Trimmed(std::string_view text) {
  const auto& space = Windows1251Texts().space;
  while (!text.empty() && space[static_cast<unsigned char>(text.front())]) text.remove_prefix(1);
  while (!text.empty() && space[static_cast<unsigned char>(text.back())]) text.remove_suffix(1);
  return text;
}

void AppendEscaped(QByteArray& line, std::string_view text) {
  const auto& escaped = Windows1251Texts().escaped;
  for (const char c : text) line += escaped[static_cast<unsigned char>(c)];
}

// Reads the cards of `data`, whose first line is line `first_line` of the
// file. Returns whether it ended between cards, every card closed.
bool ReadVCardsFrom(QByteArrayView data, qsizetype first_line, std::vector<ReadProblem>& problems,
                    const ContactSink& take) {
  std::size_t cards = 0;
  std::optional<Contact> card;
  CardState state;
  // A card may carry others (2.1's AGENT, its cards on the lines after
  // it): only the outer counts. Any other BEGIN:VCARD inside a card is a
  // new card, the open one having lost its END.
  int depth = 0;
  bool agent_open = false;  // the outer card's last property an AGENT with no value
  // No property an address book needs is that long: a longer line (a
  // photo's or a note's, say) is left out rather than kept in memory, and a
  // card larger than any address book writes is left out whole.
  constexpr qsizetype kLongestLine = qsizetype{1} << 20;
  constexpr qsizetype kLargestCard = qsizetype{16} << 20;
  qsizetype card_line = 0;
  qsizetype card_bytes = 0;
  const auto take_card = [&] {
    if (card_bytes > kLargestCard) {
      problems.push_back({card_line, Text("карточка больше 16 МБ")});
    } else {
      for (std::size_t i = 0; i < card->phones.size(); ++i) {
        const QByteArray& group = state.phone_groups[i];
        if (!group.isEmpty() && state.mobile_groups.contains(group)) card->phones[i].mobile = true;
      }
      take(std::move(*card));
    }
    ++cards;
    card.reset();
  };
  ForEachLogicalLine(data, first_line, kLongestLine, [&](qsizetype number, QByteArrayView line) {
    if (depth > 0) card_bytes += line.size();
    if (line.size() > kLongestLine) {
      problems.push_back({number, Text("строка длиннее 1 МБ")});
      return;
    }
    const QByteArrayView trimmed = line.trimmed();
    if (trimmed.isEmpty()) return;
    const std::optional<Property> property = ParseLine(trimmed);
    if (!property) {
      if (depth == 0) {
        problems.push_back({number, Text("строка вне карточки vCard")});
      }
      return;
    }
    if (property->name == Name::kBegin &&
        property->value.trimmed().compare(QLatin1String("VCARD"), Qt::CaseInsensitive) == 0) {
      if (depth == 1 && !agent_open) {
        problems.push_back(
            {card_line, Text("карточка без END:VCARD; прочитана до строки %1").arg(number - 1)});
        take_card();
        depth = 0;
      }
      if (depth++ == 0) {
        agent_open = false;
        card.emplace();
        state = {};
        card_line = number;
        card_bytes = line.size();
      }
      return;
    }
    if (depth == 0) {
      problems.push_back({number, Text("строка вне карточки vCard")});
      return;
    }
    if (property->name == Name::kEnd &&
        property->value.trimmed().compare(QLatin1String("VCARD"), Qt::CaseInsensitive) == 0) {
      if (--depth == 0) take_card();
      return;
    }
    if (depth == 1)
      agent_open = property->name == Name::kAgent && property->value.trimmed().isEmpty();
    // Past the bound the card is only read to its end.
    if (depth == 1 && card_bytes <= kLargestCard) TakeProperty(*property, *card, state);
  });
  // A file cut short after its last card's lines: the card as it stands.
  const bool closed = depth == 0;
  if (!closed) take_card();
  if (cards == 0)
    throw FormatError(QT_TRANSLATE_NOOP("exchange", "в файле нет ни одной карточки vCard"));
  return closed;
}

// The number of line ends in `data`: LF, CRLF or a lone CR, as lines are
// counted.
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

}  // namespace

void ReadVCards(QByteArrayView data, std::vector<ReadProblem>& problems, const ContactSink& take) {
  ReadVCardsFrom(data, 1, problems, take);
}

std::vector<QByteArrayView> SplitBetweenCards(QByteArrayView data, std::size_t most) {
  std::vector<QByteArrayView> parts;
  qsizetype start = 0;
  for (std::size_t k = 1; k < most; ++k) {
    const auto target = static_cast<qsizetype>(static_cast<double>(data.size()) *
                                               static_cast<double>(k) / static_cast<double>(most));
    if (target <= start) continue;
    // A card that begins on the line after one that ends: no fold, no
    // soft break and no open card crosses there, as long as the part
    // before it ends between cards (which its reader tells).
    qsizetype at = data.indexOf("\nBEGIN:VCARD", target);
    while (at >= 0) {
      const QByteArrayView before = data.first(at).chopped(data[at - 1] == '\r' ? 1 : 0);
      if (before.endsWith("\nEND:VCARD")) break;
      at = data.indexOf("\nBEGIN:VCARD", at + 1);
    }
    if (at < 0) break;
    parts.push_back(data.sliced(start, at + 1 - start));
    start = at + 1;
  }
  parts.push_back(data.sliced(start));
  return parts;
}

PartRead ReadVCardPart(QByteArrayView part, qsizetype first_line,
                       std::vector<ReadProblem>& problems, const ContactSink& take) {
  const bool closed = ReadVCardsFrom(part, first_line, problems, take);
  return {closed, LineEnds(part)};
}

QString CardUid(const phonebook::TPhoneRecord& entry) {
  // A namespace of this program's own for name-based identities.
  static const QUuid kNamespace(QStringLiteral("{5f0c1e42-7b3a-4c59-9d21-6a8e0f4b7c13}"));
  const std::string_view stored = entry.Phone.Value();
  return QUuid::createUuidV5(kNamespace,
                             QByteArray(stored.data(), static_cast<qsizetype>(stored.size())))
      .toString(QUuid::WithoutBraces);
}

QByteArray WriteVCards(std::span<const phonebook::TPhoneRecord> entries) {
  // Straight from the entries' bytes to UTF-8 lines, through tables made
  // once: a large book's export is bound by this loop.
  QByteArray out;
  constexpr qsizetype kTypicalCard = 256;
  out.reserve(static_cast<qsizetype>(entries.size()) * kTypicalCard);
  QByteArray line;
  for (const phonebook::TPhoneRecord& entry : entries) {
    const std::string_view first = Trimmed(entry.FirstName.Value());
    const std::string_view patronymic = Trimmed(entry.Patronymic.Value());
    const std::string_view surname = Trimmed(entry.Surname.Value());
    const std::string_view address = entry.Address.Value();
    const std::string number = DialableNumber(phonebook::FullNumber(entry));
    out += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    // Address books such as khard keep only cards with an identity.
    out += "UID:urn:uuid:" + CardUid(entry).toLatin1() + "\r\n";
    line = "N:";
    AppendEscaped(line, entry.Surname.Value());
    line += ';';
    AppendEscaped(line, entry.FirstName.Value());
    line += ';';
    AppendEscaped(line, entry.Patronymic.Value());
    line += ";;";
    out += Folded(line);
    line = "FN:";
    bool named = false;
    for (const std::string_view part : {first, patronymic, surname}) {
      if (part.empty()) continue;
      if (std::exchange(named, true)) line += ' ';
      AppendEscaped(line, part);
    }
    if (!named) AppendEscaped(line, number);
    out += Folded(line);
    // Types abook, khard, Android, iOS and Google all read: a bare VOICE
    // is dropped by abook.
    line = entry.IsMobile() ? "TEL;TYPE=CELL:" : "TEL;TYPE=HOME,VOICE:";
    AppendEscaped(line, number);
    out += Folded(line);
    if (!Trimmed(address).empty()) {
      line = "ADR;TYPE=HOME:;;";
      AppendEscaped(line, address);
      line += ";;;;";
      out += Folded(line);
    }
    out += "END:VCARD\r\n";
  }
  return out;
}

}  // namespace exchange
