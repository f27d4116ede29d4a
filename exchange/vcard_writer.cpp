// vCard 3.0 out, straight from the entries' bytes.
#include <QUuid>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "exchange/contacts.h"
#include "exchange/text_codec.h"
#include "exchange/vcard_syntax.h"
#include "exchange/written_number.h"
#include "phonebook/full_number.h"

namespace exchange {
namespace {

using vcard::Escaped;
using vcard::Folded;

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

}  // namespace

namespace {

// A namespace of this program's own for name-based identities.
QString NameBasedUid(const QByteArray& name) {
  static const QUuid kNamespace(QStringLiteral("{5f0c1e42-7b3a-4c59-9d21-6a8e0f4b7c13}"));
  return QUuid::createUuidV5(kNamespace, name).toString(QUuid::WithoutBraces);
}

// Types abook, khard, Android, iOS and Google all read: a bare VOICE is
// dropped by abook.
void AppendTel(QByteArray& out, const phonebook::TPhoneRecord& entry, const std::string& number) {
  QByteArray line = entry.IsMobile() ? "TEL;TYPE=CELL:" : "TEL;TYPE=HOME,VOICE:";
  AppendEscaped(line, number);
  out += Folded(line);
}

}  // namespace

QString CardUid(const phonebook::TPhoneRecord& entry) {
  const std::string_view stored = entry.Phone.Value();
  return NameBasedUid(QByteArray(stored.data(), static_cast<qsizetype>(stored.size())));
}

QString PersonUid(const phonebook::TPhoneRecord& entry) {
  if (!SamePerson(entry, entry)) return CardUid(entry);
  // A namespace apart from the numbers': the names and the address, each
  // after its length.
  QByteArray person = "person";
  for (const std::string_view part : {entry.FirstName.Value(), entry.Patronymic.Value(),
                                      entry.Surname.Value(), entry.Address.Value()}) {
    person += static_cast<char>(part.size());
    person.append(part.data(), static_cast<qsizetype>(part.size()));
  }
  return NameBasedUid(person);
}

QByteArray WriteTels(std::span<const phonebook::TPhoneRecord> entries) {
  QByteArray out;
  for (const phonebook::TPhoneRecord& entry : entries) {
    AppendTel(out, entry, DialableNumber(phonebook::FullNumber(entry)));
  }
  return out;
}

namespace {

// The cards of `entries`, one a person; `uid_of` gives a card's UID from
// its first entry.
QByteArray WriteCards(std::span<const phonebook::TPhoneRecord> entries,
                      QString (*uid_of)(const phonebook::TPhoneRecord&)) {
  // Straight from the entries' bytes to UTF-8 lines, through tables made
  // once: a large book's export is bound by this loop.
  QByteArray out;
  constexpr qsizetype kTypicalCard = 256;
  out.reserve(static_cast<qsizetype>(entries.size()) * kTypicalCard);
  QByteArray line;
  for (std::size_t at = 0; at < entries.size();) {
    const phonebook::TPhoneRecord& entry = entries[at];
    std::size_t end = at + 1;
    while (end < entries.size() && SamePerson(entry, entries[end])) ++end;
    const std::string_view first = Trimmed(entry.FirstName.Value());
    const std::string_view patronymic = Trimmed(entry.Patronymic.Value());
    const std::string_view surname = Trimmed(entry.Surname.Value());
    const std::string_view address = entry.Address.Value();
    const std::string number = DialableNumber(phonebook::FullNumber(entry));
    out += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    // Address books such as khard keep only cards with an identity.
    out += "UID:urn:uuid:" + uid_of(entry).toLatin1() + "\r\n";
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
    for (std::size_t of = at; of < end; ++of) {
      AppendTel(out, entries[of],
                of == at ? number : DialableNumber(phonebook::FullNumber(entries[of])));
    }
    if (!Trimmed(address).empty()) {
      line = "ADR;TYPE=HOME:;;";
      AppendEscaped(line, address);
      line += ";;;;";
      out += Folded(line);
    }
    out += "END:VCARD\r\n";
    at = end;
  }
  return out;
}

}  // namespace

QByteArray WriteVCards(std::span<const phonebook::TPhoneRecord> entries) {
  return WriteCards(entries, CardUid);
}

QByteArray WritePersonCard(std::span<const phonebook::TPhoneRecord> person) {
  return WriteCards(person, PersonUid);
}

bool SamePerson(const phonebook::TPhoneRecord& a, const phonebook::TPhoneRecord& b) {
  const bool named = !Trimmed(a.FirstName.Value()).empty() || !Trimmed(a.Surname.Value()).empty() ||
                     !Trimmed(a.Patronymic.Value()).empty();
  return named && a.FirstName.Value() == b.FirstName.Value() &&
         a.Patronymic.Value() == b.Patronymic.Value() && a.Surname.Value() == b.Surname.Value() &&
         a.Address.Value() == b.Address.Value();
}

}  // namespace exchange
