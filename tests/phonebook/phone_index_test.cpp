// The phone index's look-ups answer as a pass over the numbers does: before
// the numbers are sorted, while they are, after, and after more are added.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "phonebook/phone_book.h"
#include "support/entries.h"

namespace phonebook {
namespace {

using testing::EntryWithPhone;

// What the look-ups must give: the first entry by a plain pass.
struct Pass {
  std::vector<TPhoneRecord> entries;

  std::optional<std::size_t> Find(std::string_view phone) const {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].Phone.Value() == phone) return i;
    }
    return std::nullopt;
  }
  std::optional<std::size_t> FindStartingWith(std::string_view prefix) const {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].Phone.Value().starts_with(prefix)) return i;
    }
    return std::nullopt;
  }
};

// Numbers as a book holds them: most whole, some cut short, repeats, a
// damaged length byte, an empty one, a zero byte inside.
std::vector<TPhoneRecord> Numbers(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<TPhoneRecord> entries;
  const auto digits = [&](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += static_cast<char>('0' + random() % 10);
    return text;
  };
  for (std::size_t i = 0; i < count; ++i) {
    std::string number = "8-(9" + digits(2) + ")-" + digits(3) + "-" + digits(2) + "-";
    switch (random() % 16) {
      case 0:
        number.resize(random() % number.size());
        break;
      case 1:
        if (!entries.empty())
          number = std::string(entries[random() % entries.size()].Phone.Value());
        break;
      case 2:
        number[5] = '\0';
        break;
      default:
        break;
    }
    TPhoneRecord entry = EntryWithPhone(number);
    if (random() % 97 == 0) entry.Phone.length = 200;  // damaged: read as the capacity
    entries.push_back(entry);
  }
  return entries;
}

// Texts looked for: every stored number, its beginnings, and ones stored
// nowhere.
std::vector<std::string> Queries(const std::vector<TPhoneRecord>& entries) {
  std::vector<std::string> queries = {"",
                                      "8",
                                      "8-(",
                                      "8-(999)-999-99-",
                                      "7",
                                      "8-(9\x01",
                                      std::string("8-(9\0", 5),
                                      "8-(912)-345-67-89"};
  for (std::size_t i = 0; i < entries.size(); i += 7) {
    const std::string_view number = entries[i].Phone.Value();
    queries.emplace_back(number);
    queries.emplace_back(number.substr(0, number.size() / 2));
    queries.emplace_back(number.substr(0, number.size() > 0 ? number.size() - 1 : 0));
  }
  return queries;
}

::testing::AssertionResult AnswersAsAPass(const TPhoneBook& book, const Pass& pass) {
  for (const std::string& query : Queries(pass.entries)) {
    if (book.FindPhone(query) != pass.Find(query)) {
      return ::testing::AssertionFailure() << "Find(\"" << query << "\")";
    }
    if (book.FindPhoneStartingWith(query) != pass.FindStartingWith(query)) {
      return ::testing::AssertionFailure() << "FindStartingWith(\"" << query << "\")";
    }
  }
  return ::testing::AssertionSuccess();
}

struct SortingCase {
  const char* name;
  PhoneSorting sorting;
};

void PrintTo(const SortingCase& c, std::ostream* os) { *os << c.name; }

class PhoneIndexTest : public ::testing::TestWithParam<SortingCase> {};

TEST_P(PhoneIndexTest, AnswersAsAPassBeforeWhileAndAfterSortingAndAfterAdds) {
  TPhoneBook index(GetParam().sorting);
  Pass pass;
  pass.entries = Numbers(8'000, 1);
  for (const TPhoneRecord& entry : pass.entries) index.Append(entry);
  EXPECT_TRUE(AnswersAsAPass(index, pass)) << "before sorting";

  index.SortInBackground();
  EXPECT_TRUE(AnswersAsAPass(index, pass)) << "while sorting";
  index.WaitUntilSorted();
  EXPECT_EQ(index.SortedCount(), pass.entries.size());
  EXPECT_TRUE(AnswersAsAPass(index, pass)) << "sorted";

  // Added one by one, as in the window, and in bulk, as a changed file's
  // entries are taken in: first looked at one by one, then sorted.
  for (const TPhoneRecord& entry : Numbers(300, 2)) {
    index.Append(entry);
    pass.entries.push_back(entry);
  }
  const std::vector<TPhoneRecord> bulk = Numbers(5'000, 3);
  index.AppendMany(bulk.size(), [&](std::span<TPhoneRecord> room) {
    std::copy(bulk.begin(), bulk.end(), room.begin());
    return bulk.size();
  });
  pass.entries.insert(pass.entries.end(), bulk.begin(), bulk.end());
  EXPECT_TRUE(AnswersAsAPass(index, pass)) << "after adds";
  index.WaitUntilSorted();
  EXPECT_EQ(index.SortedCount(), pass.entries.size());
  EXPECT_TRUE(AnswersAsAPass(index, pass)) << "after adds, sorted";

  // Batches of every size, each sorted before the next comes, as a long
  // run of adds and syncs gives them: the runs they make are merged
  // again and again.
  for (std::size_t batch = 1; batch <= 40; ++batch) {
    const std::vector<TPhoneRecord> more = Numbers(batch * 37 % 500 + 1, 10 + batch);
    for (const TPhoneRecord& entry : more) index.Append(entry);
    pass.entries.insert(pass.entries.end(), more.begin(), more.end());
    index.WaitUntilSorted();
  }
  EXPECT_EQ(index.SortedCount(), pass.entries.size());
  EXPECT_TRUE(AnswersAsAPass(index, pass)) << "after many batches";

  index.Clear();
  EXPECT_EQ(index.FindPhone(std::string(pass.entries[0].Phone.Value())), std::nullopt);
  EXPECT_EQ(index.SortedCount(), 0u);
}

// Numbers added while the sorting thread is busy, and nothing added after
// them, are sorted all the same: the look-ups become ready without another
// add or a wait for them.
TEST(PhoneIndexCatchUpTest, NumbersAddedDuringASortAreSortedWithoutAnotherAdd) {
  TPhoneBook book({.run = 1'000, .least_batch = 64});
  Pass pass;
  pass.entries = Numbers(200'000, 5);
  for (const TPhoneRecord& entry : pass.entries) book.Append(entry);
  book.SortInBackground();
  BookRecords added;
  for (const TPhoneRecord& entry : Numbers(5'000, 6)) added.push_back(entry);
  pass.entries.insert(pass.entries.end(), added.begin(), added.end());
  book.AppendAll(std::move(added));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!book.LookUpsReady() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(book.LookUpsReady()) << book.SortedCount() << " of " << book.Count() << " sorted";
  for (std::size_t i = pass.entries.size() - 100; i < pass.entries.size(); ++i) {
    const std::string number(pass.entries[i].Phone.Value());
    EXPECT_EQ(book.FindPhone(number), pass.Find(number)) << number;
  }
}

// The sorting thread tells the one listening each time it is done, and the
// look-ups are ready by then; one that stopped listening is not told, nor
// does its stop silence the one after it.
TEST(PhoneIndexCatchUpTest, TellsWhenItHasSortedAllItWasGiven) {
  TPhoneBook book({.run = 1'000, .least_batch = 64});
  for (const TPhoneRecord& entry : Numbers(20'000, 7)) book.Append(entry);
  std::mutex mutex;
  std::condition_variable changed;
  int first_told = 0;
  int second_told = 0;
  const auto tell = [&](int& count) {
    return [&] {
      const std::lock_guard lock(mutex);
      ++count;
      changed.notify_all();
    };
  };
  const std::uint64_t first = book.TellWhenSorted(tell(first_told));
  book.SortInBackground();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return first_told > 0; }));
  }
  EXPECT_TRUE(book.LookUpsReady());
  const std::uint64_t second = book.TellWhenSorted(tell(second_told));
  book.StopTelling(first);
  for (const TPhoneRecord& entry : Numbers(1'000, 8)) book.Append(entry);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return second_told > 0; }));
  }
  book.WaitUntilSorted();
  EXPECT_TRUE(book.LookUpsReady());
  book.StopTelling(second);
  int second_told_before = 0;
  {
    const std::lock_guard lock(mutex);
    second_told_before = second_told;
  }
  for (const TPhoneRecord& entry : Numbers(1'000, 9)) book.Append(entry);
  book.WaitUntilSorted();
  const std::lock_guard lock(mutex);
  EXPECT_EQ(first_told, 1);
  EXPECT_EQ(second_told, second_told_before) << "told after it stopped listening";
}

// Frozen look-ups answer as the book does, on a thread of their own, while
// the book's own thread looks up and the sorting goes on: frozen before,
// while and after the sort.
TEST_P(PhoneIndexTest, FrozenLookUpsAnswerOnAnotherThreadAsTheBookDoes) {
  TPhoneBook book(GetParam().sorting);
  Pass pass;
  pass.entries = Numbers(8'000, 4);
  for (const TPhoneRecord& entry : pass.entries) book.Append(entry);
  const std::vector<std::string> queries = Queries(pass.entries);
  const struct {
    const char* name;
    void (TPhoneBook::*before)();
  } stages[] = {{"nothing sorted", nullptr},
                {"sorting", &TPhoneBook::SortInBackground},
                {"sorted", &TPhoneBook::WaitUntilSorted}};
  for (const auto& stage : stages) {
    SCOPED_TRACE(stage.name);
    if (stage.before != nullptr) (book.*stage.before)();
    const PhoneIndex::Frozen frozen = book.FrozenLookUps();
    std::size_t wrong = 0;
    std::thread other([&] {
      for (const std::string& query : queries) wrong += frozen.Find(query) != pass.Find(query);
    });
    const bool owner_right = AnswersAsAPass(book, pass);
    other.join();
    EXPECT_TRUE(owner_right);
    EXPECT_EQ(wrong, 0u);
  }
  EXPECT_TRUE(book.LookUpsReady());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PhoneIndexTest,
    ::testing::Values(SortingCase{"OneRun", {}},
                      // Many runs, and blocks and groups cut at every edge.
                      SortingCase{"ManySmallRuns", {.run = 5'000, .least_batch = 64}},
                      SortingCase{"RunsOfOddSizes", {.run = 4'099, .least_batch = 1}},
                      // The passes over numbers not sorted yet split among
                      // threads, first matches in any part.
                      SortingCase{"PassesInParts", {.pass_part = 1'500}}),
    [](const auto& info) { return std::string(info.param.name); });

// The first entry of a wide range of sorted numbers is found without a pass:
// the book sorted by number, so that the first match in order is the last
// of the sorted ones.
TEST(PhoneIndexRangeTest, FirstEntryOfAWideRangeIsTheLeastPosition) {
  TPhoneBook index({.run = 1 << 20, .least_batch = 1});
  Pass pass;
  for (int i = 99'999; i >= 0; --i) {
    pass.entries.push_back(EntryWithPhone("8-(9" + std::to_string(100000 + i) + ")"));
    index.Append(pass.entries.back());
  }
  index.SortInBackground();
  index.WaitUntilSorted();
  for (const char* prefix : {"8-(91", "8-(915", "8-(91999", "8-(9100000)", "8-(92"}) {
    EXPECT_EQ(index.FindPhoneStartingWith(prefix), pass.FindStartingWith(prefix)) << prefix;
  }
}

// A number held many times, in many runs and blocks, merged or not, is
// found at its first entry; so is a text it begins with.
TEST(PhoneIndexRangeTest, ANumberHeldManyTimesIsFoundAtItsFirstEntry) {
  TPhoneBook index({.run = 700, .least_batch = 1});
  Pass pass;
  const std::string repeated = "8-(912)-345-67-";
  const auto add = [&](std::size_t count, std::size_t from) {
    for (std::size_t i = from; i < from + count; ++i) {
      const bool again = i % 3 == 0 && i >= 500;
      pass.entries.push_back(EntryWithPhone(again ? repeated : "8-(95" + std::to_string(i) + ")"));
      index.Append(pass.entries.back());
    }
  };
  add(5'000, 0);
  index.SortInBackground();
  index.WaitUntilSorted();
  add(300, 5'000);
  index.WaitUntilSorted();
  for (const std::string& query : {repeated, std::string("8-(912)"), repeated + "8"}) {
    EXPECT_EQ(index.FindPhone(query), pass.Find(query)) << query;
    EXPECT_EQ(index.FindPhoneStartingWith(query), pass.FindStartingWith(query)) << query;
  }
  EXPECT_EQ(index.FindPhone(repeated), 501u);
}

}  // namespace
}  // namespace phonebook
