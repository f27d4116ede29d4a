#include "ui/background_search.h"

#include <algorithm>

namespace ui {
namespace {

// Entries looked at between two checks for a newer search, and between two
// hand-overs of what was found: small enough that a keystroke is answered
// within a frame, large enough that the checks cost nothing.
constexpr std::size_t kSlice = 32 * 1024;

}  // namespace

BackgroundSearch::BackgroundSearch(const phonebook::TPhoneBook& book, std::size_t entries,
                                   const phonebook::FoldTable& fold, QObject* parent)
    : QObject(parent),
      held_(book.Hold()),
      entries_(std::min(entries, book.Count())),
      fold_(fold),
      thread_([this] { Run(); }) {}

BackgroundSearch::~BackgroundSearch() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    wanted_ = 0;
  }
  wake_.notify_one();
  thread_.join();
}

std::uint64_t BackgroundSearch::Start(phonebook::SearchTerms terms,
                                      std::optional<FoundEntriesModel::Entries> within) {
  std::uint64_t search;
  {
    const std::lock_guard lock(mutex_);
    search = ++latest_;
    wanted_ = search;
    next_ = Job{search, std::move(terms), std::move(within)};
  }
  wake_.notify_one();
  return search;
}

bool BackgroundSearch::Superseded(std::uint64_t search) {
  const std::lock_guard lock(mutex_);
  return stopping_ || latest_ != search;
}

void BackgroundSearch::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || next_.has_value(); });
      if (stopping_) return;
      job = std::move(*next_);
      next_.reset();
    }
    Search(job);
  }
}

void BackgroundSearch::Search(const Job& job) {
  const phonebook::EntryQuery query(job.terms, fold_);
  const auto records = held_.Records().first(entries_);
  const std::size_t total = job.within ? job.within->size() : records.size();
  for (std::size_t start = 0; start < total || start == 0; start += kSlice) {
    if (Superseded(job.search)) return;
    const std::size_t count = std::min(kSlice, total - std::min(start, total));
    std::vector<std::uint32_t> found;
    for (std::size_t i = start; i < start + count; ++i) {
      // A pasted page of text makes every entry slow to compare: the
      // search is stopped between any two.
      if (wanted_.load(std::memory_order_relaxed) != job.search) return;
      const std::uint32_t index = job.within ? (*job.within)[i] : static_cast<std::uint32_t>(i);
      if (query.Matches(records[index])) found.push_back(index);
    }
    const bool done = start + count >= total;
    QMetaObject::invokeMethod(
        this,
        [this, search = job.search, found = std::move(found), done] {
          emit Found(search, found, done);
        },
        Qt::QueuedConnection);
    if (done) return;
  }
}

}  // namespace ui
