// The search dialog's search, on a thread of its own.
#pragma once

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "phonebook/entry_search.h"
#include "phonebook/phone_book.h"
#include "ui/found_entries_model.h"

namespace ui {

// Searches the book on a thread of its own, a slice at a time, and hands
// what it finds to the thread that asked, through Found(). A newer search
// ends an older one at its next slice. It holds the entries it searches
// (TPhoneBook::Held): the book may grow meanwhile.
class BackgroundSearch : public QObject {
  Q_OBJECT

 public:
  // Searches the first `entries` entries of `book`; made on the book's
  // thread.
  BackgroundSearch(const phonebook::TPhoneBook& book, std::size_t entries,
                   const phonebook::FoldTable& fold, QObject* parent = nullptr);
  ~BackgroundSearch() override;

  // Searches for `query` (in the book's code page) among all entries, or
  // among `within` only. Returns the search's number.
  std::uint64_t Start(phonebook::SearchTerms terms,
                      std::optional<FoundEntriesModel::Entries> within);

 signals:
  // More entries found by search `search`, after those it found before;
  // `done` when it has looked at every entry.
  void Found(quint64 search, const std::vector<std::uint32_t>& found, bool done);

 private:
  struct Job {
    std::uint64_t search;
    phonebook::SearchTerms terms;
    std::optional<FoundEntriesModel::Entries> within;
  };
  void Run();
  void Search(const Job& job);
  bool Superseded(std::uint64_t search);

  const phonebook::TPhoneBook::Held held_;
  const std::size_t entries_;
  const phonebook::FoldTable& fold_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Job> next_;
  std::uint64_t latest_ = 0;
  bool stopping_ = false;
  // The search still wanted, looked at between any two entries: a newer
  // search or the end of the dialog stops an older one at once (0: none).
  std::atomic<std::uint64_t> wanted_{0};
  std::thread thread_;
};

}  // namespace ui
