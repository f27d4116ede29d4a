// Phone numbers as people write them, read into the number field's form.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "phonebook/number_form.h"

namespace exchange {

// A digit position without a digit: in the field's value, and as the
// field shows it.
inline constexpr char16_t kNoDigit = u' ';
inline constexpr char16_t kNoDigitShown = u'_';

// phonebook::kBlankNumber, the number field's value with no digit entered.
const QString& BlankNumber();

// The blank form with `digit` in every digit position: "8-(000)-000-00-00"
// for "0".
QString EveryPosition(QChar digit);

// The field's input mask in Qt's syntax: "0", an optional digit, in every
// digit position, and kNoDigitShown for one left empty.
QString NumberInputMask();

// The form in which a number of the field's value is stored: its first 15
// characters, in the entries' code page.
std::string StoredNumber(const QString& value);

// How an entry's number (its stored form, or the whole number where the
// entry keeps it) is written for phones and other address books: a whole
// number as +7 912 345-67-89, which a phone dials from anywhere; a number
// with digits missing as it stands, in the program's own form, which
// this program reads back.
std::string DialableNumber(std::string_view number);

// A phone number as the user wrote it.
struct WrittenNumber {
  enum class Kind {
    kWhole,     // a whole number; `text` is the field's 17-character value
    kDigits,    // part of a number, or none; `text` holds its ASCII digits
    kTooShort,  // a Russian number, fewer than ten digits after its +7, 8,
                // 7 or 00 7; `text` holds those digits
    kTooLong,   // the same, more than ten
    kRefused,   // another country's number, too many digits, or two numbers
  };
  Kind kind;
  QString text;
};

// Reads a written number: the program's own forms (the stored
// 8-(ddd)-ddd-dd- and the field's 8-(ddd)-ddd-dd-dd, whose empty last
// positions a reader may have trimmed) as they stand;
// otherwise only its digits count, any Unicode decimal digit as that
// digit. A number written with its country code or trunk prefix before it
// (+7, 00 7, a 7 or 8 standing apart, or eleven digits whose first is 7
// or 8) must have exactly ten digits after it, which are the number: no
// digit of the prefix is ever taken as one of them. Ten digits without a
// prefix are a whole number, except ten whose first is 0, 1, 2 or 5 (an
// area code no +7 number has: another country's number without its
// code), which are digits only, as are fewer. A "+" or "00" must be
// followed by 7; more than eleven digits without a prefix, or digits on
// more than one line, are refused.
WrittenNumber ReadWrittenNumber(const QString& text);

}  // namespace exchange
