// Contacts read as phones and desktop address books write them, entries
// written out and read back, and the entries an import makes of contacts.
#include "exchange/contacts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <QStringEncoder>
#include <string>
#include <variant>
#include <vector>

#include "exchange/text_codec.h"
#include "exchange/transfer.h"
#include "phonebook/phone_book.h"
#include "support/entries.h"
#include "support/temp_dir.h"

namespace exchange {
namespace {

using ::testing::ElementsAre;

// Gives UTF-8, the encoding the Cyrillic literals here are expected in, so a QString can be
// compared with them directly and a failure prints readable text instead of a list of code units.
std::string Std(const QString& text) { return text.toStdString(); }

// What a test compares of a contact: names, address, numbers with "+m"
// for a mobile one.
struct Seen {
  // The order of these members is the order of the braces in each sample below: given, additional,
  // family, whole, address. They share one type, so swapping two of them still compiles and only
  // shows up as failing comparisons.
  std::string given, additional, family, whole, address;
  std::vector<std::string> phones;
  // Memberwise, so the order of phones counts as well as their content: a reader that found the
  // right numbers in another order would fail the samples.
  bool operator==(const Seen&) const = default;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Seen.
// Without it a failed EXPECT_EQ on a vector of Seen would print raw object bytes.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << "[" << s.given << "|" << s.additional << "|" << s.family << "|" << s.whole << "|"
      << s.address << "|";
  // Each number ends with a comma, so an empty list prints as nothing between the last bar and the
  // bracket, while an empty number would still show as a lone comma.
  for (const auto& p : s.phones) *os << p << ",";
  *os << "]";
}

// Flattens what ReadContacts returned into comparable values, keeping the order of the contacts
// and of their phones. Both sample tests compare through it.
std::vector<Seen> SeenIn(const std::vector<Contact>& contacts) {
  std::vector<Seen> seen;
  for (const Contact& c : contacts) {
    // Filled by position, in the member order of Seen. The phones start empty and are added below.
    Seen s{Std(c.given_name),     Std(c.additional_name), Std(c.family_name),
           Std(c.formatted_name), Std(c.address),         {}};
    // The mobile flag is folded into the text: 8 (495) 111-22-33 stays as it is, while a mobile +7
    // 912 345-67-89 becomes "+7 912 345-67-89 +m". One string comparison then checks both the
    // number, with its punctuation untouched, and its type.
    for (const auto& phone : c.phones)
      s.phones.push_back(Std(phone.number) + (phone.mobile ? " +m" : ""));
    seen.push_back(s);
  }
  return seen;
}

// The table pairs raw file text with the contacts expected of it, one row for each dialect.
// Numbers are expected exactly as written, since bringing them to the stored form is left to
// PlanImport. The name is used only in failure messages.
TEST(ContactsTest, SamplesAreReadAsTheirWritersMeantThem) {
  const struct {
    const char* name;
    std::string data;
    std::vector<Seen> contacts;
  } samples[] = {
      {"a phone's vCard 2.1: quoted-printable Cyrillic over a soft line break, bare types",
       "BEGIN:VCARD\r\nVERSION:2.1\r\n"
       "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=9F=D0=B5=D1=82=D1=80=D0=BE=D0=B2;=D0=98=D0="
       "B2=D0=B0=D0=BD;=D0=9F=D0=B5=\r\n"
       "=D1=82=D1=80=D0=BE=D0=B2=D0=B8=D1=87;;\r\n"
       "TEL;CELL:+7 912 345-67-89\r\nTEL;HOME;VOICE:8 (495) 111-22-33\r\nEND:VCARD\r\n",
       {{"Иван", "Петрович", "Петров", "", "", {"+7 912 345-67-89 +m", "8 (495) 111-22-33"}}}},
      {"vCard 2.1 in Windows-1251",
       "BEGIN:VCARD\nVERSION:2.1\nN;CHARSET=WINDOWS-1251;ENCODING=QUOTED-PRINTABLE:;=C0=ED=ED=E0\n"
       "TEL;WORK:9123456789\nEND:VCARD\n",
       {{"Анна", "", "", "", "", {"9123456789"}}}},
      {"a desktop's vCard 3.0: folded lines, escaped commas and semicolons, a group",
       "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Sidorova;Anna;;;\r\nFN:Anna Sido\r\n rova\r\n"
       "item1.TEL;type=CELL,VOICE:+7-921-000-11-22\r\n"
       "ADR;TYPE=home:;;Lenina st.\\, 5\\; flat 7;Moscow;;101000;\r\n Russia\r\n"
       "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRg==\r\nEND:VCARD\r\n",
       {{"Anna",
         "",
         "Sidorova",
         "Anna Sidorova",
         "Lenina st., 5; flat 7, Moscow, 101000, Russia",
         {"+7-921-000-11-22 +m"}}}},
      {"vCard 4.0 with tel: URIs and quoted types",
       "BEGIN:VCARD\nVERSION:4.0\nFN:Boris Ivanov\n"
       "TEL;VALUE=uri;TYPE=\"voice,cell\":tel:+7-812-555-12-34;ext=5\n"
       "TEL;VALUE=uri;TYPE=work:tel:+1-212-555-0100\nEND:VCARD\n"
       "BEGIN:VCARD\nVERSION:4.0\nFN:Nobody\nEND:VCARD\n",
       // The URI's extension kept, so that the import tells it as any.
       {{"", "", "", "Boris Ivanov", "", {"+7-812-555-12-34 доб. 5 +m", "+1-212-555-0100"}},
        {"", "", "", "Nobody", "", {}}}},
      {"a mail program's CSV",
       "First Name,Last Name,Display Name,Mobile Number,Home Phone,Work Phone,Home Address\r\n"
       "Ivan,Petrov,Ivan Petrov,+79123456789,84951112233,,\"Lenina 5, flat 7\"\r\n"
       "\"Anna \"\"Ann\"\"\",,,,,8 812 222 33 44,\r\n",
       {{"Ivan",
         "",
         "Petrov",
         "Ivan Petrov",
         "Lenina 5, flat 7",
         {"+79123456789 +m", "84951112233"}},
        {"Anna \"Ann\"", "", "", "", "", {"8 812 222 33 44"}}}},
      {"Google's CSV: numbered phones, several numbers in one field",
       "Given Name,Additional Name,Family Name,Phone 1 - Type,Phone 1 - Value,Phone 2 - Type,"
       "Phone 2 - Value,Address 1 - Formatted\n"
       "Олег,Олегович,Сидоров,* Mobile,+7 900 111-22-33 ::: +7 900 111-22-44,Home,"
       "8 495 000 11 22,\"Невский, 1\"\n",
       {{"Олег",
         "Олегович",
         "Сидоров",
         "",
         "Невский, 1",
         {"+7 900 111-22-33 +m", "+7 900 111-22-44 +m", "8 495 000 11 22"}}}},
      {"this program's CSV, semicolons as a spreadsheet writes them",
       "\xEF\xBB\xBF№ телефона;Мобильный?;Имя;Отчество;Фамилия;Адрес\n"
       "8-(912)-345-67-;Да;Иван;;Петров;ул. Ленина\n",
       {{"Иван", "", "Петров", "", "ул. Ленина", {"8-(912)-345-67- +m"}}}},
  };
  for (const auto& sample : samples) {
    std::vector<Contact> contacts;
    try {
      // The view borrows the bytes of sample.data and takes its length from the string, so the
      // data has to stay alive and unchanged during the call.
      contacts = ReadContacts(QByteArrayView(sample.data.data(), sample.data.size()));
    } catch (const FormatError& error) {
      // A refused file is recorded as a failure and the loop goes on, so one broken dialect does
      // not hide the results of the others. Skipping the comparison avoids a second, misleading
      // failure about an empty list.
      ADD_FAILURE() << sample.name << ": " << error.what();
      continue;
    }
    EXPECT_EQ(SeenIn(contacts), sample.contacts) << sample.name;
  }
}

// The encoder is looked up by name because Windows-1251 and KOI8-R have no value in Qt's Encoding
// enumeration. What encode() returns refers to the encoder and does its work when converted to
// QByteArray. The return type forces that conversion while the local encoder still exists;
// returning auto would not.
QByteArray Encoded(const char* encoding, const QString& text) {
  QStringEncoder encoder(encoding);
  return encoder.encode(text);
}

// Files as real exporters write them, in their encodings and separators.
TEST(ContactsTest, RealExportersFilesAreReadInTheirEncodings) {
  // One table serves several samples, re-encoded or with its separators replaced. The address
  // holds an unquoted comma, "ул. Ленина, 5", so a reader that took the comma for the separator
  // would cut it in two and fail the comparison.
  const QString outlook_ru = QStringLiteral(
      "Имя;Отчество;Фамилия;Телефон переносной;Рабочий телефон;Домашний адрес\r\n"
      "Иван;Петрович;Петров;+7 912 345-67-89;8 (495) 111-22-33;ул. Ленина, 5\r\n");
  // Shared by every sample built from outlook_ru: whatever the encoding and the separator, the
  // result must be identical. Only the number under "Телефон переносной" is mobile; the one under
  // "Рабочий телефон" is not.
  const Seen ivan{"Иван", "Петрович",      "Петров",
                  "",     "ул. Ленина, 5", {"+7 912 345-67-89 +m", "8 (495) 111-22-33"}};
  const struct {
    const char* name;
    // QByteArray, since these samples are joined from encoded pieces. The one ending in a NUL
    // gives its length, 2, because a literal taken as a C string would stop before the NUL and the
    // sample would lose the very byte it is about.
    QByteArray data;
    std::vector<Seen> contacts;
  } samples[] = {
      {"Russian Outlook's CSV: Windows-1251, semicolons",
       Encoded("windows-1251", outlook_ru),
       {ivan}},
      {"the same in KOI8-R", Encoded("KOI8-R", outlook_ru), {ivan}},
      {"Outlook's Unicode text: UTF-16 with its mark, tabs",
       QByteArray("\xFF\xFE") + Encoded("UTF-16LE", QString(outlook_ru).replace(u';', u'\t')),
       {ivan}},
      {"Excel's sep= line", "sep=;\n" + outlook_ru.toUtf8(), {ivan}},
      {"a NUL and a DOS end of file behind it",
       Encoded("windows-1251", outlook_ru) + QByteArray("\x1A\0", 2),
       {ivan}},
      {"files joined, each with its byte order mark",
       QByteArray("\xEF\xBB\xBF") +
           QStringLiteral("Имя,Мобильный телефон\nОля,+79001112233\n").toUtf8() +
           QByteArray("\xEF\xBB\xBF") + QStringLiteral("Петя,+79001112244\n").toUtf8(),
       {{"Оля", "", "", "", "", {"+79001112233 +m"}},
        {"Петя", "", "", "", "", {"+79001112244 +m"}}}},
      {"Outlook's English phone columns",
       "First Name,Home Phone 2,Business Phone 2,Car Phone,Company Main Phone\n"
       "Ann,84951110001,84951110002,89161110003,84951110004\n",
       {{"Ann", "", "", "", "", {"84951110001", "84951110002", "89161110003", "84951110004"}}}},
      {"Google's current CSV: Phone 1 - Label",
       "First Name,Phone 1 - Label,Phone 1 - Value\nBob,Mobile,+7 921 000-11-22\n",
       {{"Bob", "", "", "", "", {"+7 921 000-11-22 +m"}}}},
      {"Samsung's vCard: a soft break before a folded line",
       "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;=D0=90=D0=BB=D0="
       "B5="
       "D0=BA=D1=81=\r\n =D0=B0=D0=BD=D0=B4=D1=80;;;\r\nTEL;CELL:89123456789\r\nEND:VCARD\r\n",
       {{"Александр", "", "", "", "", {"89123456789 +m"}}}},
      {"a vCard 2.1 in Windows-1251 without CHARSET",
       "BEGIN:VCARD\nVERSION:2.1\nN:;" + Encoded("windows-1251", QStringLiteral("Анна")) +
           "\nTEL;WORK:9123456789\nEND:VCARD\n",
       {{"Анна", "", "", "", "", {"9123456789"}}}},
      {"iOS's labelled numbers",
       "BEGIN:VCARD\nVERSION:3.0\nN:;Kate;;;\nitem1.TEL:+7 903 111-22-33\n"
       "item1.X-ABLabel:_$!<Mobile>!$_\nitem2.TEL:+7 495 111-22-33\nitem2.X-ABLabel:_$!<Home>!$_\n"
       "END:VCARD\n",
       {{"Kate", "", "", "", "", {"+7 903 111-22-33 +m", "+7 495 111-22-33"}}}},
  };
  for (const auto& sample : samples) {
    std::vector<Contact> contacts;
    try {
      contacts = ReadContacts(sample.data);
    } catch (const FormatError& error) {
      ADD_FAILURE() << sample.name << ": " << error.what();
      continue;
    }
    // Compares whole lists, so an extra contact made of a "sep=" line, a byte order mark or a
    // trailing control byte fails here just as a missing one does.
    EXPECT_EQ(SeenIn(contacts), sample.contacts) << sample.name;
  }
}

// What a stored field may hold: no control character from a CSV cell, and
// letters composed as the code page holds them (macOS writes "й" as "и"
// and a breve).
TEST(ContactsTest, StoredFieldsHoldNoControlCharactersAndComposedLetters) {
  Contact contact;
  // The expected "Ан на [31m" follows step by step: the CR LF pair turns into one space, not two;
  // the escape character turns into a space while the printable "[31m" behind it stays; the bell
  // at the end leaves nothing, not even a trailing space.
  contact.given_name = QStringLiteral("Ан\r\nна\u001b[31m\u0007");
  // Windows-1251 has a code for "й" but none for the combining breve U+0306, so the pair has to be
  // composed before the conversion. Converted letter by letter, the name could not come out as
  // "Бойко".
  contact.family_name = QStringLiteral("Бои\u0306ко");  // "Бойко", decomposed
  // QStringLiteral takes its length from the array, so the NUL in the middle is kept and the text
  // goes on behind it. It is expected as a space, which gives "ул. Ленина , 5": a conversion that
  // stopped at the NUL would lose the house number.
  contact.address = QStringLiteral("ул.\nЛенина\u0000, 5");
  contact.phones = {{QStringLiteral("+79123456789"), true}};
  // Planned against an empty book, so the number cannot be skipped as already stored and the one
  // entry is sure to carry the fields under test.
  const ImportPlan plan = PlanImport({contact}, phonebook::TPhoneBook());
  // Fatal, because the lines below index entries[0]; on an empty plan they would read past the end
  // of the vector.
  ASSERT_EQ(plan.entries.size(), 1u);
  EXPECT_EQ(Std(FromWindows1251(plan.entries[0].FirstName.Value())), "Ан на [31m");
  EXPECT_EQ(Std(FromWindows1251(plan.entries[0].Surname.Value())), "Бойко");
  EXPECT_EQ(Std(FromWindows1251(plan.entries[0].Address.Value())), "ул. Ленина , 5");
}

// A name an older file holds with a line end in it starts no property of
// its own in a vCard, and no row of its own in a CSV file.
TEST(ContactsTest, ALineEndInAStoredNameForgesNothing) {
  phonebook::TPhoneRecord entry{};
  entry.Phone.Store("8-(912)-345-67-");
  // Written out raw, this name would end its line, and "TEL:8999" would stand on a line of its
  // own: a second phone in the vCard, a separate row in the CSV. The text is stored directly,
  // without PlanImport, since the import would not let the line end through.
  entry.FirstName.Store("A\r\nTEL:8999");
  for (const QByteArray& written :
       {WriteVCards(std::span(&entry, 1)), WriteCsv(std::span(&entry, 1))}) {
    const std::vector<Contact> contacts = ReadContacts(written);
    ASSERT_EQ(contacts.size(), 1u) << written.toStdString();
    // The card or row has the entry's own number and no other. A second phone would mean that the
    // text behind the line end was read as a property.
    EXPECT_EQ(contacts[0].phones.size(), 1u) << written.toStdString();
  }
}

// What the export of an empty book writes: no contact, and no error.
TEST(ContactsTest, AnEmptyFileHoldsNoContact) {
  const phonebook::TPhoneBook empty;
  // Three kinds of nothing: no bytes at all, what WriteVCards gives for no records, and white
  // space only. A FormatError for any of them would leave the test body and fail it, so this
  // checks the absence of an error too.
  for (const QByteArray& file : {QByteArray(), WriteVCards(empty.Records()), QByteArray(" \r\n")}) {
    EXPECT_TRUE(ReadContacts(file).empty()) << file.toStdString();
  }
}

// These files hold nothing recognizable, so the whole file is refused with FormatError. Files with
// some readable part are the subject of the next test. "BEGIN:VCARDS" is there because a
// comparison by prefix would take it for the start of a card.
TEST(ContactsTest, MalformedAndForeignFilesAreRefused) {
  const struct {
    const char* name;
    // std::string, because the picture sample contains NUL bytes. It is built with its explicit
    // length: 8 signature bytes, 4 of length and the 4 letters IHDR make 16.
    std::string data;
  } samples[] = {
      {"lines outside cards only", "BEGIN:VCARDS\nhello\n"},
      {"a CSV without any phone column", "Name,E-mail\nIvan,ivan@example.org\n"},
      {"a picture", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
  };
  for (const auto& sample : samples) {
    EXPECT_THROW(ReadContacts(QByteArrayView(sample.data.data(), sample.data.size())), FormatError)
        << sample.name;
  }
}

// A card or row that cannot be read is left out with its line and why; the
// rest is read.
TEST(ContactsTest, WhatCannotBeReadIsLeftOutWithItsLine) {
  // Each row gives the given names still read and the problems told beside them. An empty list of
  // problems is a check too: cards carried inside AGENT and a last card without its end must pass
  // in silence, and the names of the carried cards must not show up among the contacts.
  const struct {
    const char* name;
    std::string data;
    // One item for each contact, empty if it has no given name. The LDIF sample expects a single
    // empty string: the entry has only a cn, yet it must survive the loss of its photo line.
    std::vector<std::string> given;
    // Line numbers count from 1 over the physical lines of the file. In the sample with a field
    // over two lines the header is 1, row A takes 2 and 3, so the open quote of row B is told at
    // 4. A card is told at the line of its BEGIN.
    std::vector<std::pair<qsizetype, std::string>> problems;
  } samples[] = {
      {"a line outside every card",
       "BEGIN:VCARD\nN:;A;;;\nEND:VCARD\n\x1b]0;evil\x07\nBEGIN:VCARD\nN:;B;;;\nEND:VCARD\n",
       {"A", "B"},
       {{4, "строка вне карточки vCard"}}},
      {"a card that lost its end before the next card",
       "BEGIN:VCARD\nN:;A;;;\nTEL:9123456789\nBEGIN:VCARD\nN:;B;;;\nEND:VCARD\n",
       {"A", "B"},
       {{1, "карточка без END:VCARD; прочитана до строки 3"}}},
      {"a card carrying two cards, and one after it",
       "BEGIN:VCARD\nN:;A;;;\nAGENT:\nBEGIN:VCARD\nN:;In;;;\nEND:VCARD\nBEGIN:VCARD\nN:;In2;;;\n"
       "END:VCARD\nTEL:9123456789\nEND:VCARD\nBEGIN:VCARD\nN:;B;;;\nEND:VCARD\n",
       {"A", "B"},
       {}},
      {"the last card without its end",
       "BEGIN:VCARD\nN:;A;;;\nEND:VCARD\nBEGIN:VCARD\nN:;B;;;\n",
       {"A", "B"},
       {}},
      {"a note too long to keep",
       "BEGIN:VCARD\nN:;A;;;\nNOTE:" + std::string(2 << 20, 'n') + "\nTEL:9123456789\nEND:VCARD\n",
       {"A"},
       {{3, "строка длиннее 1 МБ"}}},
      {"a folded note too long to keep",
       "BEGIN:VCARD\nN:;A;;;\nNOTE:" +
           [] {
             // No physical line here is longer than 61 characters, but unfolded the note comes to
             // 40,000 × 60 = 2,400,000 characters, over the 1 MB limit. The limit therefore has to
             // be applied while folds are joined, not to each line as it stands in the file.
             std::string folds;
             for (int i = 0; i < 40'000; ++i) folds += std::string(60, 'n') + "\n ";
             return folds;
           }() +
           "\nTEL:9123456789\nEND:VCARD\n",
       {"A"},
       {{3, "строка длиннее 1 МБ"}}},
      {"an LDIF line too long to keep",
       "dn: cn=A\ncn: A\njpegPhoto:: " + std::string(2 << 20, 'A') + "\nmobile: 9123456789\n",
       {""},
       {{3, "строка длиннее 1 МБ"}}},
      {"a card larger than any address book writes",
       "BEGIN:VCARD\nN:;Big;;;\n" +
           [] {
             // Each line is 21 bytes, so 900,000 of them make 18.9 million, more than 16 ×
             // 1,048,576 = 16,777,216. No single line is long: it is the sum that must stop the
             // card, after which the reader has to find the next BEGIN and still return B.
             std::string phones;
             for (int i = 0; i < 900'000; ++i) phones += "TEL:+7 900 000 00 00\n";
             return phones;
           }() +
           "END:VCARD\nBEGIN:VCARD\nN:;B;;;\nEND:VCARD\n",
       {"B"},
       {{1, "карточка больше 16 МБ"}}},
      {"a quote never closed costs its row only",
       "First Name,Mobile Number\r\nIvan,+79123456789\r\n\"Anna,+79123456780\r\nOleg,1\r\n",
       {"Ivan", "Oleg"},
       {{3, "кавычка, открытая в этой строке, не закрыта до конца файла"}}},
      {"a quote never closed after a field over two lines",
       "First Name,Mobile Number,Address\nA,1,\"Line 1\nLine 2\"\nB,2,\"x\nC,3,y\nD,4,z\n",
       {"A", "C", "D"},
       {{4, "кавычка, открытая в этой строке, не закрыта до конца файла"}}},
      {"a first card that lost its BEGIN",
       "N:;Stray;;;\nTEL:+79120000001\nEND:VCARD\nBEGIN:VCARD\nN:;B;;;\nEND:VCARD\n",
       {"B"},
       {{1, "строка вне карточки vCard"},
        {2, "строка вне карточки vCard"},
        {3, "строка вне карточки vCard"}}},
      {"a stray NUL in a row",
       std::string("First Name,Mobile Number\r\nAnna,+79123456789\r\nBo\0ris,+79123456780\r\n"
                   "Vera,+79213456781\r\n",
                   85),
       // Read as it stands; its entry's name holds no control character.
       {"Anna", std::string("Bo\0ris", 6), "Vera"},
       {}},
      {"a row larger than any address book writes",
       "First Name,Mobile Number,Notes\r\nBig,+79123456789," + std::string(17 << 20, 'x') +
           "\r\nIvan,+79123456780\r\n",
       {"Ivan"},
       {{2, "строка таблицы больше 16 МБ"}}},
  };
  for (const auto& sample : samples) {
    // Declared inside the loop so that the problems of one sample do not run into the next.
    // Passing this list selects the overload that tells what it left out.
    std::vector<ReadProblem> problems;
    std::vector<std::string> given;
    for (const Contact& contact :
         ReadContacts(QByteArrayView(sample.data.data(), sample.data.size()), problems)) {
      given.push_back(Std(contact.given_name));
    }
    EXPECT_EQ(given, sample.given) << sample.name;
    // Turned into pairs so that they compare with the table and print readably. The comparison
    // covers order and count, so an unexpected problem fails as surely as a missing one.
    std::vector<std::pair<qsizetype, std::string>> told;
    for (const ReadProblem& problem : problems)
      told.emplace_back(problem.line, Std(problem.reason));
    EXPECT_EQ(told, sample.problems) << sample.name;
  }
}

// Builds a record as the book stores it. The phone is given in its stored mask, such as
// 8-(912)-345-67-, and is not checked or converted here; the texts are turned into Windows-1251
// first, since the fields hold bytes of that code page.
phonebook::TPhoneRecord Entry(const char* phone, bool mobile, const QString& first,
                              const QString& patronymic, const QString& surname,
                              const QString& address) {
  // The braces matter: records are later compared as raw bytes through Bytes, and without
  // initialization whatever Store does not write would be left to chance.
  phonebook::TPhoneRecord entry{};
  entry.Phone.Store(phone);
  entry.SetMobile(mobile);
  entry.FirstName.Store(ToWindows1251(first));
  entry.Patronymic.Store(ToWindows1251(patronymic));
  entry.Surname.Store(ToWindows1251(surname));
  entry.Address.Store(ToWindows1251(address));
  return entry;
}

// The raw memory of the records, size_bytes() long, so a comparison covers everything in a record,
// including what lies behind the end of a text, and lists of different lengths never match. This
// is stricter than comparing field values, and the result is binary, not meant for printing.
std::string Bytes(std::span<const phonebook::TPhoneRecord> entries) {
  return {reinterpret_cast<const char*>(entries.data()), entries.size_bytes()};
}

// Written out and read back, entries come back the same, in the same
// order: commas, semicolons, quotes and long texts included.
// A card with its whole name only gives a first name and a surname; one
// with a structured name keeps what it says.
// A whole name alone: two words are the first name and the surname; of
// three, a patronymic (by its ending) tells whether the surname comes first
// or last; any other three as two. A given name of two words whose second
// is a patronymic holds both.
TEST(ContactsTest, AWholeNameAloneGivesTheFirstNameAndTheSurname) {
  const struct {
    const char* card;
    const char* first;
    const char* patronymic;
    const char* surname;
  } cases[] = {
      {"FN:Ольга Петрова", "Ольга", "", "Петрова"},
      {"FN:  Mary  Ann   Smith ", "Mary", "", "Smith"},
      {"FN:Мадонна", "Мадонна", "", ""},
      {"N:;Анна;;;\nFN:Анна Каренина", "Анна", "", ""},
      {"N:Толстой;;;;\nFN:Лев Толстой", "Лев", "", "Толстой"},
      {"FN:Тимур Ринатович Гаранин", "Тимур", "Ринатович", "Гаранин"},
      {"FN:Гаранин Тимур Ринатович", "Тимур", "Ринатович", "Гаранин"},
      {"FN:Степан Ильич Орлов", "Степан", "Ильич", "Орлов"},
      {"FN:Орлова Вера Ильинична", "Вера", "Ильинична", "Орлова"},
      {"FN:Анна Сергеевна Петрова", "Анна", "Сергеевна", "Петрова"},
      {"FN:Дмитрий Дмитриевич Шостакович", "Дмитрий", "Дмитриевич", "Шостакович"},
      {"FN:Иван Петров Сидоров", "Иван", "", "Сидоров"},
      {"N:Орлов;Степан Ильич;;;", "Степан", "Ильич", "Орлов"},
      {"N:Орлов;Степан Иван;;;", "Степан Иван", "", "Орлов"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.card);
    // A failing row ends its own check only: the rows after it are checked too.
    [&] {
      const QByteArray file =
          QByteArray("BEGIN:VCARD\nVERSION:3.0\n") + c.card + "\nTEL:9123456789\nEND:VCARD\n";
      const ImportPlan plan = PlanImport(ReadContacts(file), phonebook::TPhoneBook());
      ASSERT_EQ(plan.entries.size(), 1u);
      EXPECT_EQ(FromWindows1251(plan.entries[0].FirstName.Value()).toStdString(), c.first);
      EXPECT_EQ(FromWindows1251(plan.entries[0].Patronymic.Value()).toStdString(), c.patronymic);
      EXPECT_EQ(FromWindows1251(plan.entries[0].Surname.Value()).toStdString(), c.surname);
    }();
  }
}

// Cards of a folder joined with cat, where each ends without a line end:
// each card is its own person.
TEST(ContactsTest, CardsJoinedOnOneLineAreEachTheirOwn) {
  const QByteArray joined =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Petrova;Anna;;;\r\nTEL:+7 900 111-22-33\r\n"
      "END:VCARDBEGIN:VCARD\r\nVERSION:3.0\r\nN:Orlov;Boris;;;\r\nTEL:+7 900 444-55-66\r\n"
      "END:VCARDbegin:vcard\r\nVERSION:3.0\r\nN:Sidorova;Vera;;;\r\nTEL:+7 900 777-88-99\r\n"
      "END:VCARD";
  std::vector<ReadProblem> problems;
  std::vector<Contact> contacts;
  ReadContacts(joined, problems, [&contacts](Contact&& c) { contacts.push_back(std::move(c)); });
  EXPECT_THAT(SeenIn(contacts),
              ElementsAre(Seen{"Anna", "", "Petrova", "", "", {"+7 900 111-22-33"}},
                          Seen{"Boris", "", "Orlov", "", "", {"+7 900 444-55-66"}},
                          Seen{"Vera", "", "Sidorova", "", "", {"+7 900 777-88-99"}}));
  EXPECT_TRUE(problems.empty());
}

// Every attribute or column that holds a phone's number, a fax's or a
// pager's among them, is read, in LDIF and CSV as in vCard; a mobile one
// as mobile.
TEST(ContactsTest, EveryPhoneAttributeIsRead) {
  const char* const ldif_attributes[][2] = {
      {"telephoneNumber", ""},
      {"homePhone", ""},
      {"homeTelephoneNumber", ""},
      {"mobile", " +m"},
      {"mobileTelephoneNumber", " +m"},
      {"cellphone", " +m"},
      {"carphone", " +m"},
      {"pager", ""},
      {"pagerTelephoneNumber", ""},
      {"facsimileTelephoneNumber", ""},
      {"fax", ""},
  };
  QByteArray ldif = "dn: cn=Olga Petrova\ncn: Olga Petrova\ngivenName: Olga\nsn: Petrova\n";
  std::vector<std::string> expected;
  int n = 10;
  for (const auto& [attribute, mobile] : ldif_attributes) {
    const std::string number = "+7 912 000-00-" + std::to_string(n++);
    ldif += QByteArray(attribute) + ": " + QByteArray::fromStdString(number) + "\n";
    expected.push_back(number + mobile);
  }
  const QByteArray csv =
      "First Name,Last Name,Business Fax,Home Fax,Fax Number,Pager,Факс,Пейджер\r\n"
      "Olga,Petrova,+7 912 000-01-01,+7 912 000-01-02,+7 912 000-01-03,+7 912 000-01-04,"
      "+7 912 000-01-05,+7 912 000-01-06\r\n";
  const QByteArray vcard =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Petrova;Olga;;;\r\nTEL;TYPE=FAX:+7 912 000-01-01\r\n"
      "TEL;TYPE=PAGER:+7 912 000-01-04\r\nEND:VCARD\r\n";
  const struct {
    const char* format;
    const QByteArray& file;
    std::vector<std::string> phones;
  } files[] = {
      {"LDIF", ldif, expected},
      {"CSV",
       csv,
       {"+7 912 000-01-01", "+7 912 000-01-02", "+7 912 000-01-03", "+7 912 000-01-04",
        "+7 912 000-01-05", "+7 912 000-01-06"}},
      {"vCard", vcard, {"+7 912 000-01-01", "+7 912 000-01-04"}},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.format);
    // A failing row ends its own check only: the rows after it are checked too.
    [&] {
      std::vector<ReadProblem> problems;
      std::vector<Contact> contacts;
      ReadContacts(f.file, problems,
                   [&contacts](Contact&& c) { contacts.push_back(std::move(c)); });
      ASSERT_EQ(contacts.size(), 1u);
      std::vector<std::string> phones = SeenIn(contacts)[0].phones;
      std::sort(phones.begin(), phones.end());
      std::vector<std::string> wanted = f.phones;
      std::sort(wanted.begin(), wanted.end());
      EXPECT_EQ(phones, wanted);
    }();
  }
}

// A field with several numbers in it gives each of them; a dial string
// with a pause stays one number with an extension.
TEST(ContactsTest, AFieldWithSeveralNumbersGivesEach) {
  const struct {
    const char* tel;
    // In stored form, which keeps nine of the eleven digits: 8 912 345-67-89 becomes
    // 8-(912)-345-67- and its last two digits are gone.
    std::vector<std::string> stored;
    // Shows whether a field was split. "9123456789, 112" must give one reason, not two: 112 is too
    // short to be a part, so the field stays whole and its 13 digits fit no Russian number.
    // "495/111-22-33" also stays whole, and there its 3 and 7 digits make one valid number.
    std::vector<SkipReason> skipped;
  } cases[] = {
      {"8 912 345-67-89, 8 495 111-22-33", {"8-(912)-345-67-", "8-(495)-111-22-"}, {}},
      {"+7 912 345 67 89 / +7 921 000 11 22", {"8-(912)-345-67-", "8-(921)-000-11-"}, {}},
      {"9123456789 или 9211234567", {"8-(912)-345-67-", "8-(921)-123-45-"}, {}},
      // Split only where each part has a number's digits.
      {"9123456789, 112", {}, {SkipReason::kNotRussian}},
      {"495/111-22-33", {"8-(495)-111-22-"}, {}},
      {"89123456789,123", {}, {SkipReason::kExtension}},
  };
  for (const auto& c : cases) {
    Contact contact;
    contact.given_name = QStringLiteral("Анна");
    // One phone holding the whole field, so the splitting is done by PlanImport and not by a file
    // reader. The text goes through UTF-8 because one case separates its numbers with the word
    // "или".
    contact.phones = {{QString::fromUtf8(c.tel), false}};
    const ImportPlan plan = PlanImport({contact}, phonebook::TPhoneBook());
    std::vector<std::string> stored;
    for (const auto& entry : plan.entries) stored.emplace_back(entry.Phone.Value());
    EXPECT_EQ(stored, c.stored) << c.tel;
    std::vector<SkipReason> skipped;
    for (const Skipped& s : plan.skipped) skipped.push_back(s.reason);
    EXPECT_EQ(skipped, c.skipped) << c.tel;
  }
}

// A column of numbers under a name no list knows is read by its words;
// one that names a number's type is not.
TEST(ContactsTest, PhoneColumnsAreKnownByTheirWords) {
  // "Phone Type" is the trap: it contains a word for a phone, but its cell says "Mobile".
  // "Заметки" holds a digit in plain text. Taken for numbers, either cell would end up among the
  // skipped ones.
  const QByteArray table =
      "Имя,Тел. рабочий,Mobile phone (personal),Phone Type,Телефон офиса,Заметки\r\n"
      "Анна,+7 495 111-22-33,+7 912 345-67-89,Mobile,8 (812) 000-11-22,звонить после 9\r\n";
  const ImportPlan plan = PlanImport(ReadContacts(table), phonebook::TPhoneBook());
  std::vector<std::pair<std::string, bool>> entries;
  for (const auto& entry : plan.entries)
    entries.emplace_back(entry.Phone.Value(), entry.IsMobile());
  // In column order. Only the header with "Mobile" in it marks its number as mobile; "Тел.
  // рабочий" and "Телефон офиса" do not.
  EXPECT_THAT(entries, ElementsAre(std::pair(std::string("8-(495)-111-22-"), false),
                                   std::pair(std::string("8-(912)-345-67-"), true),
                                   std::pair(std::string("8-(812)-000-11-"), false)));
  // The proof that the type and notes columns were not read as numbers: text without a valid
  // number would have left a skip here.
  EXPECT_TRUE(plan.skipped.empty());
}

// An extension is one rule however it is written: a tel: URI's ";ext=",
// "доб.", "ext." or "x"; a URI's other parameters do not count.
TEST(ContactsTest, AnExtensionIsOneRuleHoweverWritten) {
  const struct {
    const char* tel;
    bool taken;
  } cases[] = {
      {"TEL;VALUE=uri:tel:+7-912-345-67-89;ext=123", false},
      {"TEL:+7 912 345 67 89 x 12", false},
      {"TEL:+7 912 345 67 89 ext. 5", false},
      {"TEL:+7 912 345 67 89 доб.5", false},
      {"TEL;VALUE=uri:tel:+7-912-345-67-89;phone-context=example.org", true},
      {"TEL:+7 912 345 67 89", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tel);
    // A failing row ends its own check only: the rows after it are checked too.
    [&] {
      const QByteArray file =
          QByteArray("BEGIN:VCARD\nVERSION:4.0\nFN:Anna\n") + c.tel + "\nEND:VCARD\n";
      const ImportPlan plan = PlanImport(ReadContacts(file), phonebook::TPhoneBook());
      EXPECT_EQ(plan.entries.size(), c.taken ? 1u : 0u) << c.tel;
      if (!c.taken) {
        ASSERT_EQ(plan.skipped.size(), 1u) << c.tel;
        EXPECT_EQ(plan.skipped[0].reason, SkipReason::kExtension) << c.tel;
      }
    }();
  }
}

// An address in parts is one line in the order Russian addresses are
// written: the street, the flat, the city, the region, the postcode, the
// country; a part the street holds already is not repeated.
TEST(ContactsTest, AnAddressInPartsIsJoinedStreetFirst) {
  const struct {
    const char* name;
    QByteArray file;
    const char* address;
  } cases[] = {
      {"a vCard's ADR",
       "BEGIN:VCARD\nVERSION:3.0\nFN:A\nADR:а/я 5;кв. 7;ул. Ленина, "
       "5;Москва;;101000;Россия\nEND:VCARD\n",
       "ул. Ленина, 5, кв. 7, Москва, 101000, а/я 5, Россия"},
      {"Outlook's CSV",
       "First Name,Mobile Phone,Home Street,Home City,Home State,Home Postal Code,"
       "Home Country/Region\r\n"
       "A,9123456789,ул. Ленина 5,Тверь,Тверская обл.,170000,Россия\r\n",
       "ул. Ленина 5, Тверь, Тверская обл., 170000, Россия"},
      {"Thunderbird's CSV, the city before the street",
       "First Name,Mobile Phone,Home City,Home Address,Home Address 2,Home ZipCode\r\n"
       "A,9123456789,Пермь,ул. Мира 1,кв. 2,614000\r\n",
       "ул. Мира 1, кв. 2, Пермь, 614000"},
      {"a formatted address with the city again",
       "Given Name,Mobile Phone,Address 1 - Formatted,Home City\r\n"
       "A,9123456789,\"ул. Мира 1, Пермь\",Пермь\r\n",
       "ул. Мира 1, Пермь"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failing row ends its own check only: the rows after it are checked too.
    [&] {
      const std::vector<Contact> contacts = ReadContacts(c.file);
      ASSERT_EQ(contacts.size(), 1u) << c.name;
      EXPECT_EQ(contacts[0].address.toStdString(), c.address) << c.name;
    }();
  }
}

// LDIF as Thunderbird writes its address book (non-ASCII values in base64)
// and as an LDAP directory's export is (a version line, comments, folded
// lines, a postal address between "$").
TEST(ContactsTest, LdifOfThunderbirdAndOfADirectoryIsRead) {
  // A double colon marks a base64 value and a single one plain text, and both occur within one
  // entry, even within one address: the street is encoded, "kv. 2" is not. A blank line ends an
  // entry, so Boris is a contact of his own.
  const QByteArray thunderbird =
      "dn: cn=Olga Petrova,mail=olga@example.org\r\n"
      "objectclass: top\r\nobjectclass: person\r\nobjectclass: mozillaAbPersonAlpha\r\n"
      "givenName:: 0J7Qu9GM0LPQsA==\r\nsn:: 0J/QtdGC0YDQvtCy0LA=\r\ncn: Olga Petrova\r\n"
      "mail: olga@example.org\r\ntelephoneNumber: +7 495 111-22-33\r\n"
      "homePhone: 8 (812) 000-11-22\r\nmobile: +7 912 345-67-89\r\n"
      "mozillaHomeStreet:: 0YPQuy4g0JzQuNGA0LAsIDE=\r\nmozillaHomeStreet2: kv. 2\r\n"
      "mozillaHomeLocalityName: Perm\r\nmozillaHomePostalCode: 614000\r\n"
      "modifytimestamp: 0Z\r\n\r\n"
      "dn: cn=Boris\r\ncn: Boris\r\nmobile: 9211234567\r\n\r\n";
  // The last line has no colon and is the only one expected to be told as a problem. The version
  // line, the comment, the blank lines and the folded description must pass without one.
  const QByteArray directory =
      "version: 1\n\n# people\ndn: uid=ivan,ou=people,dc=example,dc=org\n"
      "objectClass: inetOrgPerson\ncn: Ivan Sidorov\nsn: Sidorov\ngivenName: Ivan\n"
      "telephoneNumber: +7 495 222 33 44\npostalAddress: ul. Lenina 5$Moskva$101000\n"
      "description: a long\n  folded line\nnot an attribute\n";
  std::vector<ReadProblem> problems;
  std::vector<Contact> contacts;
  for (const QByteArray& file : {thunderbird, directory}) {
    // The overload with a callback hands over each contact as it is read, so the contacts of both
    // files gather in one list in file order. The list of problems is shared in the same way.
    ReadContacts(file, problems, [&contacts](Contact&& c) { contacts.push_back(std::move(c)); });
  }
  ASSERT_EQ(contacts.size(), 3u);
  EXPECT_EQ(contacts[0].given_name.toStdString(), "Ольга");
  EXPECT_EQ(contacts[0].family_name.toStdString(), "Петрова");
  EXPECT_EQ(contacts[0].address.toStdString(), "ул. Мира, 1, kv. 2, Perm, 614000");
  // Phones keep the order of their attributes: telephoneNumber, homePhone, mobile. That is why the
  // mobile one is looked for at index 2.
  ASSERT_EQ(contacts[0].phones.size(), 3u);
  EXPECT_FALSE(contacts[0].phones[0].mobile);
  EXPECT_TRUE(contacts[0].phones[2].mobile);
  EXPECT_EQ(contacts[1].formatted_name.toStdString(), "Boris");
  EXPECT_EQ(contacts[2].address.toStdString(), "ul. Lenina 5, Moskva, 101000");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].line, 13);

  // Carries the contacts on to stored entries: three numbers of the first, one each of the others.
  // Boris has only a cn, and his number is taken because the first name comes from the whole name.
  const ImportPlan plan = PlanImport(contacts, phonebook::TPhoneBook());
  std::vector<std::string> stored;
  for (const auto& entry : plan.entries) stored.emplace_back(entry.Phone.Value());
  EXPECT_THAT(stored, ElementsAre("8-(495)-111-22-", "8-(812)-000-11-", "8-(912)-345-67-",
                                  "8-(921)-123-45-", "8-(495)-222-33-"));
}

// A file whose rows were written in two encodings (UTF-8 and
// Windows-1251, or UTF-8 and KOI8-R) is read a row at a time.
TEST(ContactsTest, RowsOfMixedEncodingsAreEachReadInTheirOwn) {
  for (const char* code_page : {"windows-1251", "KOI8-R"}) {
    // The row in the other code page stands between two UTF-8 rows, so no single encoding fits the
    // file. The last row checks that the reader goes back to UTF-8 and does not stay with the code
    // page it last chose.
    const QByteArray table =
        QStringLiteral("Имя,Фамилия,Мобильный телефон\nОльга,Петрова,9123456789\n").toUtf8() +
        Encoded(code_page, QStringLiteral("Иван,Сидоров,9213456789\n")) +
        QStringLiteral("Анна,Ёлкина,9313456789\n").toUtf8();
    const std::vector<Contact> contacts = ReadContacts(table);
    ASSERT_EQ(contacts.size(), 3u) << code_page;
    EXPECT_EQ(contacts[0].family_name.toStdString(), "Петрова") << code_page;
    // The row that tells the code pages apart: Windows-1251 and KOI8-R give the same Cyrillic
    // letters different byte values, so a wrong choice yields other letters, not an error.
    EXPECT_EQ(contacts[1].family_name.toStdString(), "Сидоров") << code_page;
    EXPECT_EQ(contacts[2].family_name.toStdString(), "Ёлкина") << code_page;
  }
}

TEST(ContactsTest, EntriesComeBackFromBothFormats) {
  // Chosen for what the formats treat specially: commas, semicolons, quotes, a backslash, a text
  // long enough to fold, empty fields, and a number filled in only in part, 8-(812)-2  -  -, whose
  // blanks must survive the trip as well.
  const std::vector<phonebook::TPhoneRecord> entries = {
      Entry("8-(912)-345-67-", true, QStringLiteral("Иван"), QStringLiteral("Петрович"),
            QStringLiteral("Петров"), QStringLiteral("ул. Ленина, д. 5; кв. \"7\"")),
      Entry("8-(495)-000-11-", false, QStringLiteral("Anna"), {}, {},
            QStringLiteral("A long address that needs folding in a vCard: 50 ch")),
      Entry("8-(812)-2  -  -", false, QStringLiteral("Ёлка"), {}, QStringLiteral("Back\\slash"),
            {}),
      // Texts a spreadsheet would run as formulas.
      Entry("8-(900)-000-00-", false, QStringLiteral("@home"), QStringLiteral("+1"),
            QStringLiteral("=HYPERLINK(\"x\")"), QStringLiteral("-5 floor, 'quoted'")),
  };
  for (const Format format : {Format::kVCard, Format::kCsv}) {
    const QByteArray written = format == Format::kVCard ? WriteVCards(entries) : WriteCsv(entries);
    const phonebook::TPhoneBook empty;
    // Imported into an empty book, so no entry is skipped as already stored and the plan can be
    // compared with the whole list.
    const ImportPlan plan = PlanImport(ReadContacts(written), empty);
    EXPECT_TRUE(plan.skipped.empty()) << static_cast<int>(format);
    // Byte for byte, in order. This also means that the apostrophes WriteCsv puts before
    // formula-like texts are taken off again on reading: "=HYPERLINK..." has to come back without
    // one.
    EXPECT_EQ(Bytes(plan.entries), Bytes(entries)) << written.toStdString();
  }
  // The round trip alone would also pass if writer and reader shared a private dialect, so the
  // checks from here on fix the written text itself.
  const QByteArray card = WriteVCards(std::span(entries).first(1));
  EXPECT_TRUE(card.startsWith("BEGIN:VCARD\r\nVERSION:3.0\r\n"));
  // The vCard order is surname, given name, additional name, which differs from the first name,
  // patronymic, surname of the CSV columns.
  EXPECT_TRUE(card.contains("\r\nN:Петров;Иван;Петрович;;\r\n"));
  EXPECT_TRUE(card.contains("\r\nTEL;TYPE=CELL:8-(912)-345-67-\r\n"));
  EXPECT_TRUE(card.contains("\r\nADR;TYPE=HOME:;;ул. Ленина\\, д. 5\\; кв. \"7\";;;;\r\n"));
  // A vCard line holds at most 75 bytes without its line end. Splitting at the line feed leaves
  // the carriage return on each piece, hence 76. The size is in bytes of UTF-8, where a Cyrillic
  // letter takes two, so folding by characters would not be enough.
  for (const QByteArray& line : WriteVCards(entries).split('\n')) EXPECT_LE(line.size(), 76);
  const QByteArray csv = WriteCsv(entries);
  // An apostrophe goes before a text starting with =, +, - or @, so that a spreadsheet shows it
  // instead of running it. It belongs to the value and so stands inside the quotes: the field
  // begins with "'= and not with an apostrophe before the quote. Only fields with a quote or a
  // comma in them are quoted here.
  EXPECT_TRUE(csv.contains(
      "\r\n8-(900)-000-00-,Нет,'@home,'+1,\"'=HYPERLINK(\"\"x\"\")\",\"'-5 floor, 'quoted'\""))
      << csv.toStdString();
  EXPECT_TRUE(WriteCsv(entries).startsWith(
      "№ телефона,Мобильный?,Имя,Отчество,Фамилия,Адрес\r\n"
      "8-(912)-345-67-,Да,Иван,Петрович,Петров,\"ул. Ленина, д. 5; кв. \"\"7\"\"\"\r\n"));
}

// Each number obeys the add button's rules, and every one not taken is
// told with its reason.
TEST(ContactsTest, ImportTakesWhatTheAddButtonWouldAndTellsWhyNotTheRest) {
  phonebook::TPhoneBook book;
  // Its stored form covers any number that starts with 8 912 345 67, so "8 912 345 67 00" below is
  // already stored although its last digits were never in the book.
  book.Append(Entry("8-(912)-345-67-", false, QStringLiteral("Old"), {}, {}, {}));
  const auto contact = [](QString given, QString whole, std::vector<Contact::Phone> phones) {
    Contact c;
    c.given_name = std::move(given);
    c.formatted_name = std::move(whole);
    // Put on every contact to show the cut: 20 characters end at "Фамилия-очень-длинна".
    c.family_name = QStringLiteral("Фамилия-очень-длинная-больше-двадцати");
    // The check mark has no code in Windows-1251 and is expected back as "?", with the rest of the
    // address kept.
    c.address = QStringLiteral("Addr ✓");
    c.phones = std::move(phones);
    return c;
  };
  // The first contact's numbers go through the reasons one by one: one number taken, one already
  // stored, a foreign one, ten digits starting with 0, seven digits without an area code, short
  // service numbers, and extensions in two spellings. The other contacts cover a repeat, a missing
  // name and a missing number.
  const std::vector<Contact> contacts = {
      contact(QStringLiteral("Иван"), {},
              {{QStringLiteral("+7 (495) 111-22-33"), true},
               {QStringLiteral("8 912 345 67 00"), false},
               {QStringLiteral("+380 44 123 45 67"), false},
               {QStringLiteral("030 1234567"), false},
               {QStringLiteral("345-67-89"), false},
               {QStringLiteral("123"), false},
               {QStringLiteral("112"), false},
               {QStringLiteral("*100#"), false},
               {QStringLiteral("8 912 000 11 22 доб. 123"), false},
               {QStringLiteral("+7 (495) 000-11-22 ext 7"), false}}),
      contact({}, QStringLiteral("Пётр Первый"),
              {{QStringLiteral("9211234567"), false}, {QStringLiteral("84951112299"), false}}),
      contact({}, {}, {{QStringLiteral("9000000000"), false}}),
      contact(QStringLiteral("Без"), {}, {}),
  };
  const ImportPlan plan = PlanImport(contacts, book);
  ASSERT_EQ(plan.entries.size(), 2u);
  EXPECT_EQ(plan.entries[0].Phone.Value(), "8-(495)-111-22-");
  EXPECT_TRUE(plan.entries[0].IsMobile());
  EXPECT_EQ(FromWindows1251(plan.entries[0].FirstName.Value()), QStringLiteral("Иван"));
  EXPECT_EQ(FromWindows1251(plan.entries[0].Surname.Value()),
            QStringLiteral("Фамилия-очень-длинна"));  // cut to its 20 characters
  EXPECT_EQ(FromWindows1251(plan.entries[0].Address.Value()), QStringLiteral("Addr ?"));
  // The second contact has no given name, so "Пётр" comes from the first word of its whole name.
  // Its other number, 84951112299, has the stored form 8-(495)-111-22- of the first contact's
  // number and is therefore a repeat, not an entry.
  EXPECT_EQ(plan.entries[1].Phone.Value(), "8-(921)-123-45-");
  EXPECT_EQ(FromWindows1251(plan.entries[1].FirstName.Value()), QStringLiteral("Пётр"));

  // Paired with the number as the contact wrote it, in the order of contacts and, within a
  // contact, of phones. The numbers that were taken do not appear, so entries and skips together
  // account for all the input.
  std::vector<std::pair<std::string, SkipReason>> skipped;
  for (const Skipped& s : plan.skipped) skipped.emplace_back(Std(s.number), s.reason);
  EXPECT_THAT(
      skipped,
      ElementsAre(std::pair(std::string("8 912 345 67 00"), SkipReason::kAlreadyStored),
                  std::pair(std::string("+380 44 123 45 67"), SkipReason::kNotRussian),
                  std::pair(std::string("030 1234567"), SkipReason::kNotRussian),
                  std::pair(std::string("345-67-89"), SkipReason::kNoAreaCode),
                  std::pair(std::string("123"), SkipReason::kServiceNumber),
                  std::pair(std::string("112"), SkipReason::kServiceNumber),
                  std::pair(std::string("*100#"), SkipReason::kServiceNumber),
                  std::pair(std::string("8 912 000 11 22 доб. 123"), SkipReason::kExtension),
                  std::pair(std::string("+7 (495) 000-11-22 ext 7"), SkipReason::kExtension),
                  // the same stored number as the first contact's
                  std::pair(std::string("84951112299"), SkipReason::kRepeated),
                  // a skip for no name names the numbers
                  std::pair(std::string("9000000000"), SkipReason::kNoFirstName),
                  std::pair(std::string(), SkipReason::kNoNumber)));
  // A stored number is told with the entry it is stored in: only its first
  // 13 digits are kept.
  EXPECT_EQ(Std(plan.skipped.front().detail), "8-(912)-345-67- «Old»");
  // A repeat is told with the entry the file gave first.
  const auto repeated =
      std::find_if(plan.skipped.begin(), plan.skipped.end(),
                   [](const Skipped& s) { return s.reason == SkipReason::kRepeated; });
  // Fatal, since the next line dereferences the iterator.
  ASSERT_NE(repeated, plan.skipped.end());
  // An entry from the same file is told with the full number, 8-(495)-111-22-33, whereas one from
  // the book can only be told in its stored form, which lacks the last two digits. The name shows
  // the surname as already cut.
  EXPECT_EQ(Std(repeated->detail), "8-(495)-111-22-33 «Иван Фамилия-очень-длинна»");
}

// A vCard file of many cards with what a reader in parts could get wrong at
// a cut: lines outside cards, folds and soft breaks, LF, CRLF and lone CR
// line ends, numbers met again far apart, cards that carry cards (two in a
// row, so that a card begins after an END:VCARD inside another), and a last
// card left open.
QByteArray ManyCards() {
  QByteArray text;
  for (int i = 0; i < 400; ++i) {
    // The line end changes from card to card, so a search for card borders that knows only some of
    // them would miss cards: every third card ends its lines with a lone CR.
    const QByteArray end = i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r";
    // Cards 350 to 399 repeat the numbers of cards 0 to 49. The stored form makes more meet, as it
    // drops the last two digits: cards 100 to 199 all come to 8-(900)-000-01-, so only the first
    // can be an entry and the rest are repeats, which have to be recognized across parts.
    const QByteArray number = QByteArray::number(9000000000LL + i % 350);
    // Each of these gives a problem with its line number, so a part read on its own must still
    // number its lines from the start of the file.
    if (i % 37 == 5) text += "stray line" + end;
    text += "BEGIN:VCARD" + end + "VERSION:2.1" + end;
    // The name runs over a soft break in the middle of a word, "Петро" and "в". Both lines belong
    // to one property; the break is CRLF whatever line end the card uses otherwise.
    text +=
        "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D0=9F=D0=B5=D1=82=D1=80=D0=BE=\r\n"
        "=D0=B2;Name" +
        QByteArray::number(i) + end;
    text += "TEL;CELL:" + number + end;
    // Cards 7, 57 and so on up to 357 carry two cards each. Between them an END:VCARD is followed
    // by a BEGIN:VCARD, which looks just like a border between cards although the outer one is
    // still open and its ADR is yet to come.
    if (i % 50 == 7) {
      text += "AGENT:" + end;
      for (int agent = 0; agent < 2; ++agent) {
        text += "BEGIN:VCARD" + end + "N:;Inner;;;" + end + "TEL:+7 900 555 00 " +
                QByteArray::number(10 + i % 80) + end + "END:VCARD" + end;
      }
    }
    text += "ADR:;;Street " + QByteArray::number(i) + ";;;;" + end;
    text += "NOTE:folded" + end + " more" + end;
    // Card 399 gets no END:VCARD, so the last part always finishes with an open card.
    if (i < 399) text += "END:VCARD" + end;
  }
  return text;
}

// What the import makes of a file read in `parts` parts (1: as one).
struct ReadInParts {
  // The raw bytes of each record, so two readings count as equal only if the records match
  // completely.
  std::vector<std::string> entries;
  std::vector<std::string> skipped;
  std::vector<std::pair<qsizetype, std::string>> problems;
  std::size_t contacts = 0;
  bool operator==(const ReadInParts&) const = default;
};

// Runs the same import with the file cut into the given number of parts and gathers everything it
// yields into one comparable value. The book already holds 8-(900)-000-00-, the stored form of
// 9000000000 to 9000000099, so both the already stored and the repeated numbers occur.
ReadInParts ReadIn(const QByteArray& text, std::size_t parts) {
  phonebook::TPhoneBook book;
  book.Append(Entry("8-(900)-000-00-", false, QStringLiteral("Old"), {}, {}, {}));
  ImportPlanner planner(book);
  ReadInParts read;
  std::vector<ReadProblem> problems;
  read.contacts = planner.TakeAll(text, problems, parts);
  // Taken only after TakeAll has gone through the whole file, so the plan covers the contacts of
  // all parts.
  const ImportPlan plan = planner.Finish();
  for (const auto& entry : plan.entries) {
    read.entries.emplace_back(reinterpret_cast<const char*>(&entry), sizeof entry);
  }
  for (const Skipped& s : plan.skipped) {
    // All four members of a skip are joined, so a repeat that names another entry in its detail
    // makes the readings differ even if number and reason agree.
    read.skipped.push_back(Std(s.contact) + "|" + Std(s.number) + "|" +
                           std::to_string(static_cast<int>(s.reason)) + "|" + Std(s.detail));
  }
  for (const ReadProblem& p : problems) read.problems.emplace_back(p.line, Std(p.reason));
  return read;
}

TEST(ContactsTest, AFileReadInPartsGivesWhatOneReaderGives) {
  const QByteArray text = ManyCards();
  // The reading in one part is the reference. The three checks after it make sure it has contacts,
  // skips and problems, since comparing readings without them would prove little. The count of 400
  // also shows that the carried cards are not counted as contacts.
  const ReadInParts whole = ReadIn(text, 1);
  ASSERT_EQ(whole.contacts, 400u);
  ASSERT_FALSE(whole.skipped.empty());
  ASSERT_FALSE(whole.problems.empty());
  // From a single cut up to more parts than there are cards: 5000 for 400 cards, where most of the
  // wanted cuts have no border of their own.
  for (const std::size_t parts : {2, 7, 50, 400, 5000}) {
    // EXPECT_TRUE instead of EXPECT_EQ, because a failure would otherwise dump the raw bytes of
    // every entry; the number of parts is enough to repeat the case.
    EXPECT_TRUE(ReadIn(text, parts) == whole) << parts << " parts";
  }
  // The cards that carry cards do cross some cut: the parts after it are
  // read as one.
  bool crossed = false;
  // The parts are views into text, which must outlive them.
  const std::vector<QByteArrayView> cut = SplitBetweenCards(text, 400);
  // Stops before the last part, which ends in an open card by design and would make the check pass
  // without any cut inside a card. Written as i + 1 so that an empty list does not wrap the
  // unsigned size around.
  for (std::size_t i = 0; i + 1 < cut.size(); ++i) {
    std::vector<ReadProblem> problems;
    // A part that is not closed ended inside a card. Once one is found, the short circuit spares
    // reading the others; the contacts are thrown away, as only the state at the end matters.
    crossed = crossed || !ReadVCardPart(cut[i], 1, problems, [](Contact&&) {}).closed;
  }
  EXPECT_TRUE(crossed);
}

// A watched import counts every contact it takes, and once stopped reads no
// further, whether it reads the file as one or in parts on several threads.
TEST(ContactsTest, AWatchedImportCountsAndStops) {
  const QByteArray text = ManyCards();
  phonebook::TPhoneBook book;
  for (const std::size_t parts : {1, 50}) {
    SCOPED_TRACE(parts);
    ImportWatch counted;
    ImportPlanner whole(book);
    whole.Watch(&counted);
    std::vector<ReadProblem> problems;
    EXPECT_EQ(whole.TakeAll(text, problems, parts), 400u);
    EXPECT_EQ(counted.taken, 400u);

    ImportWatch stopped;
    stopped.stop = true;
    ImportPlanner planner(book);
    planner.Watch(&stopped);
    EXPECT_THROW(planner.TakeAll(text, problems, parts), ImportStopped);
    EXPECT_EQ(stopped.taken, 0u);
  }
  // Stopped part-way: after the first of 50 parts.
  ImportWatch watch;
  ImportPlanner planner(book);
  planner.Watch(&watch);
  planner.OnPartTaken([&watch](QByteArrayView) { watch.stop = true; });
  std::vector<ReadProblem> problems;
  EXPECT_THROW(planner.TakeAll(text, problems, 50), ImportStopped);
  EXPECT_GT(watch.taken, 0u);
  EXPECT_LT(watch.taken, 400u);
}

// A CSV table with what a cut could get wrong: quoted fields holding line
// ends, separators and doubled quotes, a stray quote inside a field that
// upsets a count of quotes, CRLF and LF, numbers met again far apart, and
// a quote left open at the end.
TEST(ContactsTest, ATableReadInPartsGivesWhatOneReaderGives) {
  // Runs twice over the same table. Without stray quotes, counting quotes finds the row borders;
  // with them the count goes wrong and the import has to recover. The result must match the single
  // reading in both runs.
  for (const bool stray_quotes : {false, true}) {
    SCOPED_TRACE(stray_quotes ? "with stray quotes" : "well formed");
    QByteArray text = "First Name;Last Name;Mobile Phone;Home Address\r\n";
    for (int i = 0; i < 400; ++i) {
      const QByteArray end = i % 2 == 0 ? "\r\n" : "\n";
      const QByteArray number = QByteArray::number(9000000000LL + i % 350);
      // Rows 3, 44, 85 and so on get a name like Ab"c3. A quote in the middle of an unquoted field
      // is plain text to the reader, but it makes the number of quotes seen so far odd.
      const QByteArray name =
          (stray_quotes && i % 41 == 3 ? "Ab\"c" : "Name") + QByteArray::number(i);
      QByteArray address = "Street " + QByteArray::number(i);
      // Every fifth address holds a separator, a line end and doubled quotes, all inside its
      // quotes. Cut at that line end, the second half would look like a row of its own.
      if (i % 5 == 0) address = "\"Line one;" + end + "line \"\"two\"\"\"";
      text += name + ";Surname;+7 " + number + ";" + address + end;
    }
    // The last row opens a quote and never closes it. It is the only problem expected below, so
    // the stray quotes inside names must not be told as problems.
    text += "Last;Open;+7 9990000000;\"never closed\r\nmore\r\n";
    const ReadInParts whole = ReadIn(text, 1);
    ASSERT_GT(whole.contacts, 390u);
    ASSERT_FALSE(whole.skipped.empty());
    ASSERT_EQ(whole.problems.size(), 1u);
    for (const std::size_t parts : {2, 7, 50, 400, 5000}) {
      EXPECT_TRUE(ReadIn(text, parts) == whole) << parts << " parts";
    }
    // A stray quote upsets the count of quotes: some cut falls inside a
    // quoted field, and the rest is read as one from there.
    const CsvTable table(text);
    bool crossed = false;
    const std::vector<QByteArrayView> cut = table.SplitBetweenRows(400);
    for (std::size_t i = 0; i + 1 < cut.size(); ++i) {
      std::vector<ReadProblem> problems;
      // Not closed means that the part ended inside a quoted field. As with the cards, the last
      // part is left out of the loop because it ends in an open quote anyway.
      crossed = crossed || !table.ReadRows(cut[i], 1, problems, [](Contact&&) {}).closed;
    }
    // Checked both ways: in a well-formed table no cut may fall inside a quoted field, and with
    // stray quotes at least one must, or the recovery would go untested.
    EXPECT_EQ(crossed, stray_quotes);
  }
}

}  // namespace
}  // namespace exchange

namespace exchange {
namespace {

// A damaged data file's control bytes (a NUL, a bell, a carriage return)
// are written as spaces by both exports; a line end inside a text stays,
// quoted in a table and escaped in a card.
TEST(ContactsTest, BothExportsWriteAControlByteAsASpace) {
  phonebook::TPhoneRecord entry{};
  entry.Phone.Store("8-(912)-345-67-");
  entry.FirstName.Store(std::string("An\0na", 5));
  entry.Surname.Store("Pe\atr\rov");
  entry.Address.Store("Lenina 5\nflat 7");
  const QString csv = QString::fromUtf8(WriteCsvRows(std::span(&entry, 1)));
  EXPECT_EQ(csv.toStdString(), "8-(912)-345-67-,Нет,An na,,Pe tr ov,\"Lenina 5\nflat 7\"\r\n");
  const QString card = QString::fromUtf8(WriteVCards(std::span(&entry, 1)));
  EXPECT_NE(card.indexOf(QStringLiteral("N:Pe tr ov;An na;;;")), -1) << card.toStdString();
  EXPECT_NE(card.indexOf(QStringLiteral("Lenina 5\\nflat 7")), -1) << card.toStdString();
  for (const QString& text : {csv, card}) {
    for (const QChar c : text) {
      EXPECT_FALSE(c.category() == QChar::Other_Control && c != u'\n' && c != u'\r')
          << "U+" << std::hex << static_cast<unsigned>(c.unicode());
    }
  }
}

}  // namespace
}  // namespace exchange

namespace exchange {
namespace {

// What an import planned, every part of it, for comparing two plans.
std::vector<std::string> Told(const ReadImport& read) {
  std::vector<std::string> told;
  for (const auto& entry : read.plan.entries) {
    told.emplace_back(reinterpret_cast<const char*>(&entry), sizeof entry);
  }
  for (const Skipped& s : read.plan.skipped) {
    told.push_back(s.contact.toStdString() + "|" + s.number.toStdString() + "|" +
                   std::to_string(static_cast<int>(s.reason)) + "|" + s.detail.toStdString());
  }
  for (const CutText& cut : read.plan.cut) told.push_back("cut " + cut.kept.toStdString());
  told.push_back("as they are: " + std::to_string(read.plan.stored_as_they_are));
  for (const QString& problem : read.problems) told.push_back(problem.toStdString());
  return told;
}

// A file checked in one pass over the book plans what the sorted look-ups
// plan: the same entries, skips in the same order with the same details,
// the same count of numbers stored as they are.
TEST(ReadForImportTest, OnePassOverTheBookPlansWhatTheIndexPlans) {
  phonebook::testing::TempWorkingDir dir;
  phonebook::TPhoneBook book;
  book.Append(Entry("8-(912)-345-67-", true, QStringLiteral("Anna"), {}, {}, {}));
  book.Append(
      Entry("8-(495)-000-11-", false, QStringLiteral("Boris"), {}, QStringLiteral("Petrov"), {}));
  for (int i = 0; i < 5000; ++i) {
    const std::string phone =
        "8-(916)-" + std::to_string(100 + i / 100) + "-" + std::to_string(10 + i % 90) + "-";
    book.Append(Entry(phone.c_str(), false, QStringLiteral("N") + QString::number(i), {}, {}, {}));
  }
  book.Append(Entry("8-(495)-000-11-", false, QStringLiteral("Late"), {}, {}, {}));
  const auto card = [](const std::string& name, const std::vector<std::string>& tels) {
    std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\nN:;" + name + ";;;\r\n";
    for (const std::string& tel : tels) text += "TEL:" + tel + "\r\n";
    return text + "END:VCARD\r\n";
  };
  phonebook::testing::WriteFile(
      "cards.vcf", card("Anna", {"+7 912 345 67 89"}) +
                       card("Other", {"+7 495 000 11 00", "+7 921 111 22 33"}) +
                       card("Vera", {"+7 921 111 22 00"}) +
                       card("Twice", {"+7 495 000 11 99", "+7 495 000 11 98"}) +
                       card(std::string(40, 'L'), {"+7 916 150 55 00"}) + card("Nobody", {}) +
                       card("N7", {"+7 916 100 17 00"}));
  book.SortInBackground();
  book.WaitUntilSorted();
  const phonebook::PhoneIndex::Frozen frozen = book.FrozenLookUps();
  const auto sorted = ReadForImport(QStringLiteral("cards.vcf"), book, &frozen);
  const auto passed = ReadForImport(QStringLiteral("cards.vcf"), book, nullptr);
  ASSERT_TRUE(std::holds_alternative<ReadImport>(sorted));
  ASSERT_TRUE(std::holds_alternative<ReadImport>(passed));
  const std::vector<std::string> by_index = Told(std::get<ReadImport>(sorted));
  EXPECT_EQ(Told(std::get<ReadImport>(passed)), by_index);
  // The file meets the book in every way: stored as it is, stored under
  // other names, repeated in the file, new.
  const ImportPlan& plan = std::get<ReadImport>(sorted).plan;
  EXPECT_EQ(plan.stored_as_they_are, 2u);
  EXPECT_EQ(plan.entries.size(), 2u);
  EXPECT_GE(plan.skipped.size(), 4u);
}

}  // namespace
}  // namespace exchange
