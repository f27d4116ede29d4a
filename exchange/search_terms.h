// What a search looks for when the user has typed a text: the one rule of
// the search dialog and of the desktop's search.
#pragma once

#include <QString>

#include "phonebook/entry_search.h"

namespace exchange {

// The terms of `typed`: its text folded for the search (SearchForm) in the
// entries' code page, and, where it is nothing but a written number that
// reads whole, that number as the number field stores it. Characters the
// code page cannot hold occur in no entry.
phonebook::SearchTerms SearchTermsOf(const QString& typed);

}  // namespace exchange
