// The phone book as the desktop's search sees it: the data file read, never
// written and never locked, read again once it has changed, and searched
// by the search dialog's rules.
#pragma once

#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <ctime>
#include <optional>
#include <vector>

#include "phonebook/phone_book.h"

namespace desktop_search {

// What a result shows: the person, and the number (with the address).
struct ResultMeta {
  QString id;
  QString name;
  QString description;
  QString number;  // as the number field shows it
};

class SearchedBook {
 public:
  // Reads the data file in the working directory when it has changed since
  // it was last read (its size, time or file); one that cannot be read is
  // an empty book.
  void Refresh();

  // The entries every word of `terms` occurs in, by the search dialog's
  // rules, at most `most`, as result ids: each entry's stored number,
  // which stays the same while the file grows.
  QStringList Find(const QStringList& terms, std::size_t most) const;
  // Those of `previous` that `terms` still finds.
  QStringList Within(const QStringList& previous, const QStringList& terms) const;

  // The result `id` names; none for an id this book does not hold.
  std::optional<ResultMeta> Meta(const QString& id) const;

  std::size_t Count() const { return book_.Count(); }

 private:
  std::optional<std::size_t> EntryOf(const QString& id) const;

  // Its look-ups by number sorted in the background, for the ids.
  phonebook::TPhoneBook book_;
  struct Seen {
    off_t size = -1;
    timespec time{};
    ino_t file = 0;
    dev_t device = 0;
  } seen_;
};

}  // namespace desktop_search
