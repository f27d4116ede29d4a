// vCard 2.1, 3.0 and 4.0 in: what a card's properties say of a contact.
#include <QList>
#include <QStringList>
#include <algorithm>
#include <utility>

#include "exchange/contacts.h"
#include "exchange/texts.h"
#include "exchange/vcard_syntax.h"

namespace exchange {
namespace {

using vcard::ForEachComponent;
using vcard::Property;
using vcard::Unescaped;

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

// Whether a property is read further than its name.
bool IsTaken(QByteArrayView name) { return NameOf(name) != Name::kOther; }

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

void TakeProperty(const Property& property, Name name, Contact& contact, CardState& state) {
  bool& have_address = state.have_address;
  if (name == Name::kN) {
    QString* const parts[] = {&contact.family_name, &contact.given_name, &contact.additional_name};
    for (QString* part : parts) part->clear();
    std::size_t at = 0;
    ForEachComponent(property.value, [&](QStringView part) {
      if (at < std::size(parts)) *parts[at] = part.trimmed().toString();
      ++at;
    });
  } else if (name == Name::kFN) {
    contact.formatted_name = Unescaped(property.value).trimmed();
  } else if (name == Name::kTel) {
    const QList<QByteArray> types = property.Values("TYPE");
    const bool mobile = types.contains("CELL") || types.contains("MOBILE");
    contact.phones.push_back({NumberOfTel(Unescaped(property.value)), mobile});
    state.phone_groups.push_back(property.group);
  } else if (name == Name::kLabel && !property.group.isEmpty() && NamesAMobile(property.value)) {
    state.mobile_groups.push_back(property.group);
  } else if (name == Name::kAdr && !have_address) {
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
  vcard::ForEachLogicalLine(
      data, first_line, kLongestLine, [&](qsizetype number, QByteArrayView line) {
        if (depth > 0) card_bytes += line.size();
        if (line.size() > kLongestLine) {
          problems.push_back(LongLine(number));
          return;
        }
        const QByteArrayView trimmed = line.trimmed();
        if (trimmed.isEmpty()) return;
        const std::optional<Property> property = vcard::ParseLine(trimmed, IsTaken);
        if (!property) {
          if (depth == 0) {
            problems.push_back({number, Text("строка вне карточки vCard")});
          }
          return;
        }
        const Name name = NameOf(property->name);
        const auto is = [&property](const char* value) {
          return property->value.trimmed().compare(QLatin1String(value), Qt::CaseInsensitive) == 0;
        };
        // Cards joined without a line end between them (cat of a folder
        // of cards that end without one): the END and the next BEGIN.
        const bool end_then_begin = name == Name::kEnd && is("VCARDBEGIN:VCARD");
        if (end_then_begin && depth > 0 && --depth == 0) take_card();
        if ((name == Name::kBegin && is("VCARD")) || end_then_begin) {
          if (depth == 1 && !agent_open) {
            problems.push_back(
                {card_line,
                 Text("карточка без END:VCARD; прочитана до строки %1").arg(number - 1)});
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
        if (name == Name::kEnd && is("VCARD")) {
          if (--depth == 0) take_card();
          return;
        }
        if (depth == 1) agent_open = name == Name::kAgent && property->value.trimmed().isEmpty();
        // Past the bound the card is only read to its end.
        if (depth == 1 && card_bytes <= kLargestCard) TakeProperty(*property, name, *card, state);
      });
  // A file cut short after its last card's lines: the card as it stands.
  const bool closed = depth == 0;
  if (!closed) take_card();
  if (cards == 0)
    throw FormatError(QT_TRANSLATE_NOOP("exchange", "в файле нет ни одной карточки vCard"));
  return closed;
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
  return {closed, vcard::LineEnds(part)};
}

}  // namespace exchange
