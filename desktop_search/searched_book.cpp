/*
 * Keeps the data file's entries in memory and finds them for the desktop's search. Refresh reloads
 * them when the file's stat differs from the one noted in `seen_`; Find, Within and Meta read only
 * what it last loaded, so a caller refreshes first. An id is the entry's number as text, which
 * EntryOf turns back into a position, so ids outlive a reload that moves entries.
 */
#include "desktop_search/searched_book.h"

#include <sys/stat.h>

#include <algorithm>

#include "exchange/entry_text.h"
#include "exchange/in_order.h"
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
    // The size goes back to -1, which no file has, so a file that appears later is read whatever
    // its time.
    seen_ = {};
    return;
  }
  // Nanoseconds tell two writes within one second apart; the inode and device tell a file put in
  // the place of another with the same size and time.
  if (st.st_size == seen_.size && st.st_mtim.tv_sec == seen_.time.tv_sec &&
      st.st_mtim.tv_nsec == seen_.time.tv_nsec && st.st_ino == seen_.file &&
      st.st_dev == seen_.device) {
    return;
  }
  // Read a slice at a time, as an export reads it: no lock, no write.
  book_.Clear();
  // Only for DataFile's constructor: the slices go into `book_` through the lambda.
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
    // Drops the slices read before the error, so that a part of the book never passes for the
    // whole.
    book_.Clear();
  }
  book_.SortInBackground();
  // The stat from before the read is kept, so a change made during it shows at the next Refresh.
  // It is kept after a failed read too: the file is tried again once it changes.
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
  // A query without words gives nothing, not the whole book.
  if (query.Empty()) return ids;
  // In slices on several threads, taken in order until `most` are found:
  // the shell shows a handful, so a query many entries match ends early,
  // and one that matches few is a pass shared among the threads.
  constexpr std::size_t kSlice = std::size_t{1} << 16;
  std::vector<std::uint32_t> found;
  const auto records = book_.Records();
  // Rounded up: 150,000 records make 3 slices, the last of 18,928; an empty book makes none.
  const std::size_t slices = (records.size() + kSlice - 1) / kSlice;
  exchange::MakeInOrder<std::vector<std::uint32_t>>(
      slices, exchange::WorkThreads(),
      [&](std::size_t slice) {
        // Each slice fills a vector of its own, so the threads share only what they read.
        std::vector<std::uint32_t> in_slice;
        const std::size_t from = slice * kSlice;
        phonebook::FindEntries(query, records.data() + from,
                               std::min(kSlice, records.size() - from),
                               static_cast<std::uint32_t>(from), in_slice);
        return in_slice;
      },
      [&](std::vector<std::uint32_t>&& in_slice) {
        found.insert(found.end(), in_slice.begin(), in_slice.end());
        return found.size() < most;
      });
  for (const std::uint32_t i : found) {
    // The last slice taken may overshoot: 15 found and 12 more make 27, cut here to a `most` of
    // 20.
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
    // Keeps the order of `previous`; an id the book no longer holds is dropped.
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
  // Empty parts are skipped, so a missing patronymic leaves no double space.
  for (const QString& part : {text.first_name, text.patronymic, text.surname}) {
    if (!part.isEmpty()) names.push_back(part);
  }
  const QString description =
      text.address.isEmpty() ? text.number : text.number + QStringLiteral(", ") + text.address;
  return ResultMeta{id, names.join(u' '), description, text.number};
}

}  // namespace desktop_search
