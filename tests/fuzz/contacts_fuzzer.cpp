// Reads arbitrary bytes as contacts (vCard or CSV), plans their import,
// writes the planned entries out in both formats and reads them back.
// Whatever the bytes, nothing crashes or reads out of bounds, no stored
// field holds a control character, and the round trip gives the same
// numbers and mobile flags, whole numbers included. Read in parts, as a
// large file is read on several threads, the bytes give exactly what one
// reader gives. Built with libFuzzer (make fuzz), and as a
// plain program that replays the seed corpus in the tests.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "exchange/contacts.h"
#include "phonebook/full_number.h"
#include "phonebook/phone_book.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

// What an import makes of the bytes read in `parts` parts.
struct Planned {
  std::vector<std::string> entries, skipped;
  std::vector<std::pair<qsizetype, QString>> problems;
  std::size_t read = 0;
  bool operator==(const Planned&) const = default;
};

Planned PlanInParts(QByteArrayView bytes, std::size_t parts) {
  const phonebook::TPhoneBook empty;
  exchange::ImportPlanner planner(empty);
  Planned planned;
  std::vector<exchange::ReadProblem> problems;
  planned.read = planner.TakeAll(bytes, problems, parts);
  const exchange::ImportPlan plan = planner.Finish();
  for (const auto& entry : plan.entries) {
    planned.entries.emplace_back(reinterpret_cast<const char*>(&entry), sizeof entry);
  }
  for (const auto& skipped : plan.skipped) {
    planned.skipped.push_back((skipped.contact + u'|' + skipped.number + u'|' +
                               QString::number(static_cast<int>(skipped.reason)))
                                  .toStdString());
  }
  for (const auto& problem : problems) planned.problems.emplace_back(problem.line, problem.reason);
  return planned;
}

bool HoldsControlCharacter(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  std::vector<exchange::Contact> contacts;
  std::vector<exchange::ReadProblem> problems;
  try {
    contacts = exchange::ReadContacts(bytes, problems);
  } catch (const exchange::FormatError&) {
    return 0;
  }
  for (const exchange::ReadProblem& problem : problems) {
    Check(problem.line >= 1, "a problem's line is counted from 1");
  }
  const Planned whole = PlanInParts(bytes, 1);
  for (const std::size_t parts : {2, 5, 64}) {
    Check(PlanInParts(bytes, parts) == whole, "a file read in parts gives what one reader gives");
  }
  const phonebook::TPhoneBook empty;
  const exchange::ImportPlan plan = exchange::PlanImport(contacts, empty);
  for (const phonebook::TPhoneRecord& entry : plan.entries) {
    for (const std::string_view field : {entry.FirstName.Value(), entry.Patronymic.Value(),
                                         entry.Surname.Value(), entry.Address.Value()}) {
      Check(!HoldsControlCharacter(field), "no control character in a stored field");
    }
  }
  for (const exchange::Format format : {exchange::Format::kVCard, exchange::Format::kCsv}) {
    const QByteArray written = format == exchange::Format::kVCard
                                   ? exchange::WriteVCards(plan.entries)
                                   : exchange::WriteCsv(plan.entries);
    const exchange::ImportPlan again = exchange::PlanImport(exchange::ReadContacts(written), empty);
    Check(again.entries.size() == plan.entries.size(), "the round trip keeps every entry");
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
      Check(phonebook::FullNumber(again.entries[i]) == phonebook::FullNumber(plan.entries[i]),
            "the round trip keeps every number, whole where it is known");
      Check(again.entries[i].IsMobile() == plan.entries[i].IsMobile(),
            "the round trip keeps every mobile flag");
    }
  }
  return 0;
}
