// What the user reads when the data file cannot be loaded or written.
// phonebook/ tells why (an error code, a refusal, the program holding the
// lock); these put it into words, through Qt's translation (the source
// language is Russian), for the window and the command line alike.
#pragma once

#include <QString>
#include <exception>

#include "phonebook/data_file.h"
#include "phonebook/lock_holder.h"

namespace reports {

// Why a data file that exists is not written, as one sentence.
QString RefusalText(phonebook::WriteRefusal reason);

// That another program holds the data file, naming it where it is known
// (no final full stop: the callers go on with what happens now).
QString BusyText(const phonebook::LockHolder& holder);

// The text of a failure of a file operation: a refusal or a busy file in
// words, any other error in the standard text of its code. An error that
// came while a failed write was being undone (the write's failure nested
// in it) is told after the write's own.
QString ErrorText(const std::exception& error);

// What a failed write of the data file left behind, after its cause
// (ErrorText): `undone` (such as "ничего не добавлено") where the write was
// undone, else that its entries may be in the file after all.
QString WriteFailureText(const std::exception& error, const QString& undone);

}  // namespace reports
