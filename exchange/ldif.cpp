#include <QByteArrayView>
#include <QStringList>
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

#include "exchange/contacts.h"
#include "exchange/texts.h"

namespace exchange {
namespace {

// One attribute of an entry: its name in lower case, without options
// ("cn;lang-ru" is "cn"), and its value, decoded.
struct Attribute {
  QByteArray name;
  QString value;
};

// Reads "name: value", "name:: base64" or "name:< url" (whose value,
// somewhere else, is not fetched); nothing for a line of no such form.
std::optional<Attribute> ParseAttribute(QByteArrayView line) {
  const qsizetype colon = line.indexOf(':');
  if (colon <= 0) return std::nullopt;
  QByteArray name = line.first(colon).toByteArray().toLower();
  if (const qsizetype option = name.indexOf(';'); option >= 0) name.truncate(option);
  QByteArrayView rest = line.sliced(colon + 1);
  if (rest.startsWith('<')) return Attribute{name, {}};
  const bool base64 = rest.startsWith(':');
  if (base64) rest = rest.sliced(1);
  rest = rest.trimmed();
  const QByteArray bytes = base64 ? QByteArray::fromBase64(rest.toByteArray()) : rest.toByteArray();
  return Attribute{name, QString::fromUtf8(bytes)};
}

bool IsOneOf(const QByteArray& name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&name](const char* one) { return name == one; });
}

// What an entry's attributes make of a contact.
class EntryReader {
 public:
  void Take(const Attribute& attribute) {
    const QByteArray& name = attribute.name;
    const QString& value = attribute.value;
    if (value.isEmpty()) return;
    if (name == "givenname") {
      contact_.given_name = value;
    } else if (name == "sn") {
      contact_.family_name = value;
    } else if (name == "cn" || (name == "displayname" && contact_.formatted_name.isEmpty())) {
      contact_.formatted_name = value;
    } else if (IsOneOf(name, {"mobile", "mobiletelephonenumber", "cellphone", "carphone"})) {
      contact_.phones.push_back({value, true});
    } else if (IsOneOf(name,
                       {"telephonenumber", "homephone", "hometelephonenumber",
                        "facsimiletelephonenumber", "fax", "pager", "pagertelephonenumber"})) {
      // A fax's or a pager's number is read as any other, as a vCard's is.
      contact_.phones.push_back({value, false});
    } else if (name == "homepostaladdress" || name == "postaladdress") {
      // Its lines between "$", as X.500 writes them.
      if (postal_.isEmpty())
        postal_ = value.split(u'$', Qt::SkipEmptyParts).join(QStringLiteral(", "));
    } else if (name == "street" || name == "mozillahomestreet") {
      street_.prepend(value);
    } else if (name == "mozillahomestreet2") {
      street_.push_back(value);
    } else if (name == "l" || name == "mozillahomelocalityname" || name == "st" ||
               name == "mozillahomestate" || name == "postalcode" ||
               name == "mozillahomepostalcode" || name == "c" || name == "co" ||
               name == "mozillahomecountryname") {
      parts_.push_back(value);
    }
  }

  // The contact, its address one line: the postal address as written, else
  // the street and its parts in the order Russian addresses are written.
  Contact Finish() {
    contact_.address = postal_.isEmpty() ? JoinedAddress(QString(), street_ + parts_) : postal_;
    return std::move(contact_);
  }

 private:
  Contact contact_;
  QString postal_;
  QStringList street_;
  QStringList parts_;
};

// The lines of `data`, continuation lines (those beginning with a space)
// joined to the line before them, each with the number of its first line.
template <class Take>
void ForEachUnfoldedLine(QByteArrayView data, Take take) {
  QByteArray line;
  qsizetype line_number = 0;
  qsizetype number = 0;
  bool open = false;
  for (qsizetype from = 0; from <= data.size();) {
    qsizetype end = data.indexOf('\n', from);
    if (end < 0) end = data.size();
    QByteArrayView text = data.sliced(from, end - from);
    if (text.endsWith('\r')) text.chop(1);
    ++number;
    if (open && text.startsWith(' ')) {
      line += text.sliced(1);
    } else {
      if (open) take(line_number, QByteArrayView(line));
      line = text.toByteArray();
      line_number = number;
      open = true;
    }
    from = end + 1;
  }
  if (open) take(line_number, QByteArrayView(line));
}

}  // namespace

bool IsLdif(QByteArrayView text) {
  bool is = false;
  ForEachUnfoldedLine(text.first(std::min<qsizetype>(text.size(), 4096)),
                      [&is, decided = false](qsizetype, QByteArrayView line) mutable {
                        if (decided || line.trimmed().isEmpty() || line.startsWith('#')) return;
                        decided = true;
                        is = line.startsWith("dn:") || line.startsWith("version:");
                      });
  return is;
}

void ReadLdif(QByteArrayView data, std::vector<ReadProblem>& problems, const ContactSink& take) {
  std::size_t entries = 0;
  std::optional<EntryReader> entry;
  const auto end_entry = [&] {
    if (!entry) return;
    take(entry->Finish());
    entry.reset();
    ++entries;
  };
  // No attribute an address book needs is that long (a photo's may be):
  // a longer line is left out, as the vCard reader leaves one out.
  ForEachUnfoldedLine(data, [&](qsizetype number, QByteArrayView line) {
    if (line.trimmed().isEmpty()) return end_entry();
    if (line.startsWith('#')) return;
    if (line.size() > kLongestLine) {
      problems.push_back(LongLine(number));
      return;
    }
    const std::optional<Attribute> attribute = ParseAttribute(line);
    if (!attribute) {
      problems.push_back({number, Text("строка LDIF не вида «имя: значение»")});
      return;
    }
    if (!entry && attribute->name == "version") return;
    if (!entry) entry.emplace();
    entry->Take(*attribute);
  });
  end_entry();
  if (entries == 0)
    throw FormatError(QT_TRANSLATE_NOOP("exchange", "в файле нет ни одной записи LDIF"));
}

}  // namespace exchange
