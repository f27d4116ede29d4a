#include "exchange/written_number.h"

#include <QList>
#include <algorithm>
#include <optional>
#include <utility>

#include "exchange/text_codec.h"
#include "phonebook/phone_record.h"

namespace exchange {
namespace {

const QString& kBlank = BlankNumber();
constexpr QChar kEmptyInValue = kNoDigit;
constexpr qsizetype kNumberDigits = 10;

// The digits written after a Russian number's prefix (+7, 00 7, a 7 or 8
// standing apart, or eleven digits whose first is 7 or 8), where it has
// one; `first_group` is how many digits stand together at its start.
// False where a "+" or "00" begins another country's number.
bool AfterPrefix(const QString& digits, bool plus, qsizetype first_group,
                 std::optional<QString>& national) {
  if (plus) {
    if (!digits.startsWith(u'7')) return false;
    national = digits.mid(1);
  } else if (digits.startsWith(QLatin1String("00"))) {
    if (digits.size() < 3 || digits.at(2) != u'7') return false;
    national = digits.mid(3);
  } else if (!digits.isEmpty() && (digits.front() == u'7' || digits.front() == u'8') &&
             (first_group == 1 || digits.size() == kNumberDigits + 1)) {
    national = digits.mid(1);
  }
  return true;
}

// The program's own forms, as a stored entry (15 characters) or the field
// (17) shows them, the field's perhaps with its empty last positions
// trimmed away: the fixed characters in place, and in each digit place an
// ASCII digit, a space or the mask's "_".
bool IsOwnForm(const QString& text) {
  if (text.size() < static_cast<qsizetype>(phonebook::kPhoneCapacity) ||
      text.size() > kBlank.size()) {
    return false;
  }
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    const bool fits = kBlank.at(i) == kEmptyInValue
                          ? (c >= u'0' && c <= u'9') || c == kNoDigit || c == kNoDigitShown
                          : c == kBlank.at(i);
    if (!fits) return false;
  }
  return true;
}

}  // namespace

const QString& BlankNumber() {
  static const QString blank = QString::fromLatin1(phonebook::kBlankNumber);
  return blank;
}

QString EveryPosition(QChar digit) {
  QString number = kBlank;
  for (qsizetype i = 0; i < number.size(); ++i) {
    if (phonebook::IsDigitPosition(static_cast<std::size_t>(i))) number[i] = digit;
  }
  return number;
}

QString NumberInputMask() { return EveryPosition(u'0') + u';' + QChar(kNoDigitShown); }

std::string StoredNumber(const QString& value) {
  std::string stored = ToWindows1251(value);
  stored.resize(std::min(stored.size(), phonebook::kPhoneCapacity));
  return stored;
}

std::string DialableNumber(std::string_view number) {
  std::string digits;
  for (qsizetype i = 0; i < kBlank.size() && i < static_cast<qsizetype>(number.size()); ++i) {
    const char c = number[static_cast<std::size_t>(i)];
    if (phonebook::IsDigitPosition(static_cast<std::size_t>(i)) && c >= '0' && c <= '9')
      digits += c;
  }
  if (number.size() != static_cast<std::size_t>(kBlank.size()) ||
      digits.size() != static_cast<std::size_t>(kNumberDigits)) {
    return std::string(number);
  }
  return "+7 " + digits.substr(0, 3) + ' ' + digits.substr(3, 3) + '-' + digits.substr(6, 2) + '-' +
         digits.substr(8, 2);
}

WrittenNumber ReadWrittenNumber(const QString& text) {
  const QString trimmed = text.trimmed();
  if (IsOwnForm(trimmed)) {
    return {WrittenNumber::Kind::kWhole, trimmed.leftJustified(kBlank.size(), kEmptyInValue)};
  }
  // One pass: the digits, on how many lines they stand, whether a "+"
  // comes before the first, and how many stand together at the start.
  QString digits;
  qsizetype lines_with_digits = 0;
  bool line_has_digit = false;
  bool plus = false;
  qsizetype first_group = 0;
  bool first_group_ended = false;
  for (const char32_t c : text.toUcs4()) {
    if (c == U'\r' || c == U'\n') {
      line_has_digit = false;
    } else if (QChar::isDigit(c)) {
      digits += QChar(u'0' + QChar::digitValue(c));
      if (!first_group_ended) ++first_group;
      if (!std::exchange(line_has_digit, true)) ++lines_with_digits;
      continue;
    } else if (c == U'+' && digits.isEmpty()) {
      plus = true;
    }
    if (!digits.isEmpty()) first_group_ended = true;
  }
  std::optional<QString> national;
  if (lines_with_digits > 1 || !AfterPrefix(digits, plus, first_group, national)) {
    return {WrittenNumber::Kind::kRefused, {}};
  }
  if (national && national->size() < kNumberDigits) {
    return {WrittenNumber::Kind::kTooShort, *national};
  }
  if (national && national->size() > kNumberDigits) {
    return {WrittenNumber::Kind::kTooLong, *national};
  }
  if (!national && digits.size() > kNumberDigits + 1) {
    return {WrittenNumber::Kind::kRefused, {}};
  }
  // Ten digits with no country code whose area code no +7 number has: a
  // number of another country written without its own code, no whole one.
  const bool other_countrys =
      !national && digits.size() == kNumberDigits && QStringView(u"0125").contains(digits.front());
  if (other_countrys || (!national && digits.size() != kNumberDigits)) {
    return {WrittenNumber::Kind::kDigits, digits};
  }
  const QString whole = national.value_or(digits);
  QString number = kBlank;
  qsizetype next = 0;
  for (qsizetype i = 0; i < number.size(); ++i) {
    if (phonebook::IsDigitPosition(static_cast<std::size_t>(i))) number[i] = whole.at(next++);
  }
  return {WrittenNumber::Kind::kWhole, number};
}

}  // namespace exchange
