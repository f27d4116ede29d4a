// Contacts as address books and phones hand them over: vCard and CSV files
// read into contacts, entries written out, and the entries an import makes.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/entry_text.h"
#include "exchange/written_number.h"
#include "phonebook/phone_book.h"
#include "phonebook/phone_record.h"
#include "phonebook/phone_set.h"

namespace exchange {

// One person as an address book holds them.
struct Contact {
  struct Phone {
    QString number;  // as written there
    bool mobile = false;
  };
  QString given_name, additional_name, family_name;
  QString formatted_name;  // the whole name in one text
  QString address;
  std::vector<Phone> phones;
  // Where it has no phone: the name of a column not read as phones (a
  // table's "Факс", say) that holds a whole number, if one does.
  QString number_elsewhere;

  // The name to tell the user, however much of it there is.
  QString Name() const;
};

// An address in parts as one line, as Russian addresses are written: the
// street, then each part (its further lines, the city, the region, the
// postcode, the country) that it does not hold already, between commas.
QString JoinedAddress(QString street, const QStringList& parts);

// Whether a number's label, as address books write them, says it is a
// mobile one: iOS's "_$!<Mobile>!$_", Google's "Mobile", "Мобильный",
// "сотовый", "cell".
bool NamesAMobile(const QString& label);

// Input that is not a vCard or contacts CSV file, or is damaged.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A card or row of an input that could not be read, and was left out.
struct ReadProblem {
  qsizetype line;  // where it starts, from 1
  QString reason;  // in Russian, of no bytes of the input
};

// The longest line a reader takes: a longer one is a problem of its own
// (LongLine), skipped.
inline constexpr qsizetype kLongestLine = qsizetype{1} << 20;
// That problem, at line `number`.
ReadProblem LongLine(qsizetype number);

// A problem the way an import and a sync tell it: where (the file, or a
// card's address), the line, and why, ending in "пропущено".
QString UnreadLine(const QString& where, const ReadProblem& problem);

// Takes each contact as a reader finds it.
using ContactSink = std::function<void(Contact&&)>;

enum class Format { kVCard, kCsv };

// "vcf" or "csv", in any case.
std::optional<Format> FormatNamed(const QString& name);

// By the file name's extension: .vcf (.vcard) or .csv.
std::optional<Format> FormatOfFile(const QString& path);

// Reads vCard 2.1, 3.0 and 4.0: folded lines, quoted-printable values in
// their CHARSET, escaped commas and semicolons, TYPE= parameters in any
// case and 2.1's bare ones (TEL;CELL:), tel: URIs. A line outside every
// card is left out and told in `problems`; a last card without its
// END:VCARD is taken as it stands. Throws FormatError (its text in Russian)
// when nothing in `data` is a card.
void ReadVCards(QByteArrayView data, std::vector<ReadProblem>& problems, const ContactSink& take);

// Reads CSV (RFC 4180) with a header row, in the encoding DecodeText finds,
// separated by commas, semicolons or tabs (or what an Excel "sep=" line
// names): this program's own export, and the columns of common mail and
// address-book exports in English and Russian ("First Name", "Mobile
// Number", "Given Name", "Phone 1 - Value", "Телефон переносной", every
// phone column of Outlook's, ...). A row whose quote is never closed is
// left out and told in `problems`. Throws FormatError (its text in
// Russian) when `data` is no such table.
void ReadCsv(QByteArrayView data, std::vector<ReadProblem>& problems, const ContactSink& take);

// Whether `text` (past a byte order mark) is an LDIF file: its first line
// but blank ones and comments begins "dn:" or "version:".
bool IsLdif(QByteArrayView text);

// Reads LDIF (RFC 2849), as Thunderbird and LDAP directories write it: an
// entry between blank lines, continuation lines, base64 values ("name::"),
// and of its attributes givenName, sn, cn (displayName), telephoneNumber,
// homePhone, mobile, the postal address or the street and its parts.
// A line of no attribute's form is left out and told in `problems`.
// Throws FormatError when nothing in `data` is an entry.
void ReadLdif(QByteArrayView data, std::vector<ReadProblem>& problems, const ContactSink& take);

// How far a part of a file, read apart from the rest, got.
struct PartRead {
  bool closed;      // it ended between cards or rows, where the next part begins
  qsizetype lines;  // the line ends it holds
};

// Cuts `data`, a vCard file, into at most `most` parts of about equal
// size, each but the first beginning with a card on the line after the
// END:VCARD of another, so that the parts can be read apart.
std::vector<QByteArrayView> SplitBetweenCards(QByteArrayView data, std::size_t most);

// Reads one part as ReadVCards reads a file whose line `first_line` it
// starts on. Where a part but the last is not closed, reading the parts
// apart differs from reading them as one (a card carrying cards, as
// vCard 2.1's AGENT does, crossed the cut). Throws FormatError.
PartRead ReadVCardPart(QByteArrayView part, qsizetype first_line,
                       std::vector<ReadProblem>& problems, const ContactSink& take);

// A contacts CSV file as ReadCsv reads it: its text in UTF-8, its
// separator and what its header row says each column holds. Refers to the
// bytes it is made of.
class CsvTable {
 public:
  // Throws FormatError (its text in Russian) when `data` is no such table.
  explicit CsvTable(QByteArrayView data);
  CsvTable(const CsvTable&) = delete;
  CsvTable& operator=(const CsvTable&) = delete;

  // The rows after the header, and the line they start on.
  QByteArrayView Rows() const { return rows_; }
  qsizetype FirstRowLine() const { return first_row_line_; }

  // Cuts Rows() into at most `most` parts of about equal size at line ends
  // where a well-formed table is between rows.
  std::vector<QByteArrayView> SplitBetweenRows(std::size_t most) const;

  // Reads the contacts of rows that start on line `first_line`; a row
  // whose quote is never closed is left out and told in `problems`. Where
  // a part but the last is not closed, a quoted field crossed the cut.
  PartRead ReadRows(QByteArrayView part, qsizetype first_line, std::vector<ReadProblem>& problems,
                    const ContactSink& take) const;

 private:
  struct NumberedPhone {
    qsizetype value = -1, type = -1;
  };
  Contact ContactOf(QStringList& row) const;

  QByteArray converted_;  // the text, where the file's bytes were not UTF-8
  QByteArrayView text_;
  QByteArrayView rows_;
  qsizetype first_row_line_ = 1;
  char separator_ = ',';
  std::vector<std::pair<qsizetype, int>> fields_;  // column, what it holds; by column
  QStringList header_;
  std::map<int, NumberedPhone> numbered_;  // pairs of value and type columns, by number
  bool own_ = false;                       // this program's own export
};

// Reads whichever of the two `data` holds, handing `take` each contact as
// it is read, so that a large file's contacts are never all in memory at
// once. Throws FormatError.
void ReadContacts(QByteArrayView data, std::vector<ReadProblem>& problems, const ContactSink& take);
// The same, every contact in one list.
std::vector<Contact> ReadContacts(QByteArrayView data, std::vector<ReadProblem>& problems);
// The same, for where the parts left out do not matter.
std::vector<Contact> ReadContacts(QByteArrayView data);

// vCard 3.0, UTF-8, CRLF, in order: one card per person, with a TEL for
// each of the person's entries that follow one another (SamePerson), and
// the UID urn:uuid:CardUid of its first entry.
QByteArray WriteVCards(std::span<const phonebook::TPhoneRecord> entries);

// Whether `a` and `b` are numbers of one person: the same first name,
// patronymic, surname and address, a name among them.
bool SamePerson(const phonebook::TPhoneRecord& a, const phonebook::TPhoneRecord& b);

// The identity of an entry's card: a name-based UUID (version 5) of its
// stored number, so that the same entry written on two machines, or twice,
// is one card to an address book.
QString CardUid(const phonebook::TPhoneRecord& entry);

// The identity of a person's card on a CardDAV server: a name-based UUID
// of the person's names and address (SamePerson's person), so that every
// number of one person, sent by any machine at any time, finds the one
// card; an entry without a name has its CardUid.
QString PersonUid(const phonebook::TPhoneRecord& entry);

// The card of `person`, entries of one person (SamePerson), as WriteVCards
// writes it but with the UID PersonUid of its first entry.
QByteArray WritePersonCard(std::span<const phonebook::TPhoneRecord> person);

// The TEL lines those cards hold for `entries`, for a card that gains
// their numbers.
QByteArray WriteTels(std::span<const phonebook::TPhoneRecord> entries);

// RFC 4180, UTF-8: a header row of the window's captions, then one row per
// entry, in order.
QByteArray WriteCsv(std::span<const phonebook::TPhoneRecord> entries);
// Its two parts, for writing a large book a slice at a time.
QByteArray CsvHeader();
QByteArray WriteCsvRows(std::span<const phonebook::TPhoneRecord> entries);

// Why a contact, or one of its numbers, was not taken.
enum class SkipReason {
  kNoNumber,
  kNotRussian,
  kAlreadyStored,  // `detail` names the entry the number is stored in
  kNoFirstName,
  kServiceNumber,  // a short or service number: 112, *100#
  kExtension,      // a number with an extension, which no entry can hold
  kRepeated,       // the same stored number met before in the same import
  kNoAreaCode,     // a local number of seven digits, without its city's code
  kTooShort,       // a Russian number with fewer than ten digits; `detail`: how many
  kTooLong,        // one with more than ten
};

struct Skipped {
  QString contact;  // its name
  QString number;   // as written, or every number of a contact skipped whole
  SkipReason reason;
  // With kAlreadyStored: the entry stored; with kRepeated: the entry the
  // file gave first; with kNoNumber: a column with a number not read as
  // phones.
  QString detail = {};
};

// A text of a contact taken that its entries hold cut to their slot.
struct CutText {
  QString contact;  // its name
  EntryField field;
  QString kept;  // what the entries hold
};

struct ImportPlan {
  phonebook::BookRecords entries;  // in the order met, in the book's own storage
  std::vector<Skipped> skipped;
  // Numbers left out because the book holds them under the same names (an
  // entry read back as it is stored): counted, not listed, so that the
  // import of a whole book's export costs no more than a fresh one.
  std::size_t stored_as_they_are = 0;
  std::vector<CutText> cut;
};

// The entries the add button would make of each number of each contact:
// the number read as the number field reads a paste and stored in its
// 15-character form; the first name required (the given name, else the
// first word of the whole name); a number stored already, or met before in
// the same import, skipped, as are short and service numbers and numbers
// with an extension; texts in Windows-1251 with "?" for what it cannot
// hold, cut to their slots. Looks every number up in `book`, which is best
// sorted first (TPhoneBook::SortInBackground).
ImportPlan PlanImport(const std::vector<Contact>& contacts, const phonebook::TPhoneBook& book);

// An import watched from another thread: how many contacts it has taken,
// and a way to stop it.
struct ImportWatch {
  std::atomic<std::size_t> taken{0};
  std::atomic<bool> stop{false};
};

// Thrown where a watched import is stopped: nothing of it is to be added.
struct ImportStopped {};

// The same a contact at a time, for contacts that come from a reader one by
// one. `book` must outlive it.
class ImportPlanner {
 public:
  explicit ImportPlanner(const phonebook::TPhoneBook& book) : book_(book) {}
  void Take(const Contact& contact);
  // Reads `data` as ReadContacts does and takes its contacts in order. A
  // large vCard file is read in parts on several threads (`parts` of them,
  // or as many as its size and the machine call for when 0), with the
  // same result. Returns the number of contacts read. Throws FormatError.
  std::size_t TakeAll(QByteArrayView data, std::vector<ReadProblem>& problems,
                      std::size_t parts = 0);
  // Told of each part of a large text once it is read and taken, so that
  // its memory can be let go meanwhile.
  void OnPartTaken(std::function<void(QByteArrayView)> taken) { part_taken_ = std::move(taken); }
  // Counts the contacts taken in `watch`, and throws ImportStopped from
  // Take and TakeAll soon after its `stop` is set. `watch` must outlive the
  // planner.
  void Watch(ImportWatch* watch) { watch_ = watch; }
  // The first entry of the book with a stored number, as
  // TPhoneBook::FindPhone answers.
  using LookUp = std::function<std::optional<std::size_t>(std::string_view phone)>;
  // Looks the numbers up with `look_up` instead of the book's own index:
  // frozen look-ups, so that the planner may run on another thread than
  // the book's, or those LookUpByPass made.
  void LookUpWith(LookUp look_up) { look_up_ = std::move(look_up); }

  // The plan; the numbers planned so far are let go, so that their room
  // is free before the entries are added to a book.
  ImportPlan Finish() {
    planned_ = phonebook::PhoneSet();
    return std::move(plan_);
  }

 private:
  // What a contact makes before it meets the book and the contacts before
  // it: its entries, or why none. Made on any thread.
  struct Prepared {
    struct Number {
      QString written;     // as the contact has it
      bool whole = false;  // read as a whole number, which `entry` holds
      WrittenNumber read;  // as ReadWrittenNumber read it
      phonebook::TPhoneRecord entry{};
    };
    QString name;
    std::vector<EntryField> cut;           // texts its entries hold cut
    std::optional<SkipReason> whole_skip;  // the contact is left out whole
    QString numbers_skipped;               // its numbers, then
    QString skip_detail;                   // and what the skip's detail tells
    std::vector<Number> numbers;
  };
  static Prepared Prepare(const Contact& contact);
  // Takes the prepared contact's entries whose numbers are new.
  void Admit(const Prepared& prepared);

  // Reads a part of a file whose line `first_line` it starts on.
  using PartReader =
      std::function<PartRead(QByteArrayView part, qsizetype first_line,
                             std::vector<ReadProblem>& problems, const ContactSink& take)>;
  // Reads `parts`, consecutive runs of one file of which the first starts
  // on line `first_line`, and takes their contacts in order.
  std::size_t TakeInParts(const std::vector<QByteArrayView>& parts, qsizetype first_line,
                          const PartReader& read, unsigned threads,
                          std::vector<ReadProblem>& problems);

  const phonebook::TPhoneBook& book_;
  phonebook::PhoneSet planned_;  // the stored numbers planned so far
  std::function<void(QByteArrayView)> part_taken_;
  ImportWatch* watch_ = nullptr;
  LookUp look_up_;
  ImportPlan plan_;
};

// FindPhone over `book` for the numbers of `planned` only (the entries a
// plan against no book gives), made in one pass over the book's entries:
// for a few numbers against a large book whose look-ups are not sorted
// (yet). Other numbers are not found. Only reads the book.
ImportPlanner::LookUp LookUpByPass(const phonebook::TPhoneBook& book,
                                   std::span<const phonebook::TPhoneRecord> planned);

}  // namespace exchange
