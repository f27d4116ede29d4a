#include "exchange/written_number.h"

#include <QList>
#include <algorithm>
#include <utility>

#include "exchange/text_codec.h"
#include "phonebook/phone_record.h"

namespace exchange {
namespace {

const QString& kBlank = BlankNumber();
constexpr QChar kEmptyInValue = kNoDigit;
constexpr qsizetype kNumberDigits = 10;

// A whole number's digits, its leading country code dropped, or nothing.
QString WholeNumberIn(const QString& digits) {
  if (digits.size() == kNumberDigits) return digits;
  if (digits.size() == kNumberDigits + 1 && (digits.front() == u'7' || digits.front() == u'8')) {
    return digits.mid(1);
  }
  return {};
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
  // One pass: the digits, and on how many lines they stand.
  QString digits;
  qsizetype lines_with_digits = 0;
  bool line_has_digit = false;
  for (const char32_t c : text.toUcs4()) {
    if (c == U'\r' || c == U'\n') {
      line_has_digit = false;
    } else if (QChar::isDigit(c)) {
      digits += QChar(u'0' + QChar::digitValue(c));
      if (!std::exchange(line_has_digit, true)) ++lines_with_digits;
    }
  }
  const qsizetype plus = trimmed.indexOf(u'+');
  const bool foreign = plus >= 0 && !trimmed.mid(plus + 1).trimmed().startsWith(u'7');
  if (lines_with_digits > 1 || foreign || digits.size() > kNumberDigits + 1) {
    return {WrittenNumber::Kind::kRefused, {}};
  }
  // Ten digits with no country code whose area code no +7 number has: a
  // number of another country written without its own code, no whole one.
  const bool other_countrys =
      digits.size() == kNumberDigits && QStringView(u"0125").contains(digits.front());
  const QString whole = other_countrys ? QString() : WholeNumberIn(digits);
  if (whole.isEmpty()) return {WrittenNumber::Kind::kDigits, digits};
  QString number = kBlank;
  qsizetype next = 0;
  for (qsizetype i = 0; i < number.size(); ++i) {
    if (phonebook::IsDigitPosition(static_cast<std::size_t>(i))) number[i] = whole.at(next++);
  }
  return {WrittenNumber::Kind::kWhole, number};
}

}  // namespace exchange
