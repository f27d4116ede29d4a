// Exporting the data file's entries and importing contacts into it, for
// the command line.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "exchange/contacts.h"
#include "exchange/exit_status.h"
#include "phonebook/data_file.h"

namespace exchange {

// How long the command line waits for the data file while another program
// holds its lock.
inline constexpr std::chrono::seconds kLockWaitLimit{30};

// The command line's wait for the data file's lock: said at once on
// standard error, with the program that holds it, then waited for up to
// `limit`.
class TerminalLockWait : public phonebook::LockWait {
 public:
  explicit TerminalLockWait(std::chrono::milliseconds limit = kLockWaitLimit) : limit_(limit) {}
  bool Wait(const phonebook::LockHolder& holder, const std::function<bool()>& try_lock) override;

 private:
  std::chrono::milliseconds limit_;
};

// The exit status for a failed write to the data file: kDataFileInUse when
// another program held it too long, else kDataFileFailed.
int StatusOfWriteError(const phonebook::IoError& error);

// What an export or an import did.
struct Outcome {
  int status = 0;
  QString summary;       // one line for standard output
  QStringList problems;  // a line each for standard error; where status is
                         // not 0, the first says why it failed
};

// Writes every entry of the data file in the working directory, in order,
// to `path` ("-": standard output) in `format`. An existing file is
// replaced whole or not at all, keeping its owner (where the user may) and
// mode; the data file itself, anything but a regular file, a link to
// nothing and a file with other names are refused, with nothing written.
// The data file is only read; with none, nothing is written.
Outcome ExportEntries(const QString& path, Format format);

// A contacts file read for an import and planned against a book.
struct ReadImport {
  ImportPlan plan;
  QStringList problems;  // a line for each part of the file left unread or
                         // read in a code page
};

// A contacts file this large at most is read twice rather than wait for
// the book's look-ups to be sorted: its numbers first, then checked in one
// pass over the book (a few hundred thousand contacts at most).
inline constexpr qint64 kFewContactsFile = qint64{32} << 20;

// Reads the contacts in `path` ("-": standard input) and plans the entries
// they make against `book` (PlanImport's), looking its numbers up in
// `look_ups` (the book's, frozen: best once TPhoneBook::LookUpsReady), or,
// with none, in one pass over the book for the file's numbers alone (best
// for a file of kFewContactsFile at most). Only reads the book, which must
// not grow meanwhile: may run on a thread of its own. With `watch`, counted and stoppable. Returns
// the outcome instead where nothing is to be added: the file unreadable, no contacts file, the data
// file itself, or the import stopped (kImportStopped).
std::variant<Outcome, ReadImport> ReadForImport(const QString& path,
                                                const phonebook::TPhoneBook& book,
                                                const phonebook::PhoneIndex::Frozen* look_ups,
                                                ImportWatch* watch = nullptr);

// Adds what ReadForImport planned through `file`, bound to the book it was
// planned against, in one flushed write or none of it; the outcome counts
// and lists what was added, left out and cut.
Outcome AddImported(phonebook::DataFile& file, ReadImport&& read);

// Adds the entries PlanImport makes of the contacts in `path` ("-":
// standard input) to the data file, in one flushed write, or none of them.
// Refuses a data file that could not be loaded whole or is read-only, and
// waits for one another program has locked for at most `lock_wait`. The
// caller makes sure that no window has the data file open.
Outcome ImportContacts(const QString& path, std::chrono::milliseconds lock_wait = kLockWaitLimit);

// A line each for the contacts or numbers an import left out, and why; one
// for the `stored_as_they_are` (ImportPlan's).
QStringList SkipLines(const std::vector<Skipped>& skipped, std::size_t stored_as_they_are = 0);
// "Пропущено: N (нет номера: n, ...)": how many were left out, by the
// reasons that occurred; "Пропущено: 0" when none was.
QString SkipCounts(const std::vector<Skipped>& skipped, std::size_t stored_as_they_are = 0);

// A line each for the texts taken cut to their slots, with what was kept.
QStringList CutLines(const std::vector<CutText>& cut);
// " Сокращено текстов: N." where any was, to follow a summary; else empty.
QString CutCount(const std::vector<CutText>& cut);

// Loads the data file into `file`'s book; none at all is an empty book.
// The error that stops a transfer otherwise, in the user's words.
std::optional<QString> LoadForTransfer(phonebook::DataFile& file);

}  // namespace exchange
