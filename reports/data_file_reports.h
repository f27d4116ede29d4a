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

// The text of one failure of a data file operation: a refusal or a busy
// file in words, any other error in the standard text of its code.
QString ErrorText(const std::exception& error);

}  // namespace reports
