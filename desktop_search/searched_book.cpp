#include "desktop_search/searched_book.h"

#include <sys/stat.h>

#include <algorithm>

#include "exchange/entry_text.h"
#include "exchange/search_terms.h"
#include "exchange/text_codec.h"
#include "phonebook/data_file.h"
#include "phonebook/entry_search.h"
#include "phonebook/io_error.h"
#include "phonebook/phone_book.h"

namespace desktop_search {

void SearchedBook::Refresh() {
  struct stat st {};
  if (stat(phonebook::kDataFileName, &st) != 0) {
    book_.Clear();
    seen_ = {};
    return;
  }
  if (st.st_size == seen_.size && st.st_mtim.tv_sec == seen_.time.tv_sec &&
      st.st_mtim.tv_nsec == seen_.time.tv_nsec && st.st_ino == seen_.file &&
      st.st_dev == seen_.device) {
    return;
  }
  // Read a slice at a time, as an export reads it: no lock, no write.
  book_.Clear();
  phonebook::TPhoneBook unused;
  try {
    phonebook::DataFile(unused).ReadInSlices(
        std::size_t{1} << 16, [this](std::span<const phonebook::TPhoneRecord> slice) {
          book_.AppendMany(slice.size(), [slice](std::span<phonebook::TPhoneRecord> room) {
            std::copy(slice.begin(), slice.end(), room.begin());
            return slice.size();
          });
          return true;
        });
  } catch (const phonebook::IoError&) {
    book_.Clear();
  }
  book_.SortInBackground();
  seen_ = {st.st_size, st.st_mtim, st.st_ino, st.st_dev};
}

namespace {

phonebook::SearchTerms TermsOf(const QStringList& terms) {
  return exchange::SearchTermsOf(terms.join(u' '));
}

QString IdOf(const phonebook::TPhoneRecord& entry) {
  return exchange::FromWindows1251(entry.Phone.Value());
}

}  // namespace

QStringList SearchedBook::Find(const QStringList& terms, std::size_t most) const {
  const phonebook::EntryQuery query(TermsOf(terms), exchange::Windows1251Folding());
  QStringList ids;
  if (query.Empty()) return ids;
  std::vector<std::uint32_t> found;
  const auto records = book_.Records();
  phonebook::FindEntries(query, records.data(), records.size(), 0, found);
  for (const std::uint32_t i : found) {
    if (static_cast<std::size_t>(ids.size()) == most) break;
    ids.push_back(IdOf(records[i]));
  }
  return ids;
}

QStringList SearchedBook::Within(const QStringList& previous, const QStringList& terms) const {
  const phonebook::EntryQuery query(TermsOf(terms), exchange::Windows1251Folding());
  QStringList ids;
  if (query.Empty()) return ids;
  for (const QString& id : previous) {
    const auto entry = EntryOf(id);
    if (entry && query.Matches(book_.At(*entry))) ids.push_back(id);
  }
  return ids;
}

std::optional<std::size_t> SearchedBook::EntryOf(const QString& id) const {
  return book_.FindPhone(exchange::ToWindows1251(id));
}

std::optional<ResultMeta> SearchedBook::Meta(const QString& id) const {
  const auto entry = EntryOf(id);
  if (!entry) return std::nullopt;
  const exchange::EntryText text = exchange::EntryText::Of(book_.At(*entry));
  QStringList names;
  for (const QString& part : {text.first_name, text.patronymic, text.surname}) {
    if (!part.isEmpty()) names.push_back(part);
  }
  const QString description =
      text.address.isEmpty() ? text.number : text.number + QStringLiteral(", ") + text.address;
  return ResultMeta{id, names.join(u' '), description, text.number};
}

}  // namespace desktop_search
