#include "exchange/search_terms.h"

#include <QRegularExpression>

#include "exchange/text_codec.h"
#include "exchange/written_number.h"

namespace exchange {

phonebook::SearchTerms SearchTermsOf(const QString& typed) {
  const QString text = SearchForm(typed);
  phonebook::SearchTerms terms;
  terms.text = ToWindows1251Exactly(text).value_or(std::string());
  // Nothing but what a written number holds: read as the number field
  // reads a paste, a whole number is the entry with that number.
  static const QRegularExpression number_only(QStringLiteral("^[\\d\\s+()_.-]+$"));
  if (number_only.match(text).hasMatch()) {
    const WrittenNumber number = ReadWrittenNumber(text);
    if (number.kind == WrittenNumber::Kind::kWhole) terms.whole_number = ToWindows1251(number.text);
  }
  return terms;
}

}  // namespace exchange
