// Reads arbitrary bytes as contacts (vCard or CSV), plans their import,
// writes the planned entries out in both formats and reads them back.
// Whatever the bytes, nothing crashes or reads out of bounds, no stored
// field holds a control character, and the round trip gives the same
// numbers and mobile flags. Built with libFuzzer (make fuzz), and as a
// plain program that replays the seed corpus in the tests.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "exchange/contacts.h"
#include "phonebook/phone_book.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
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
      Check(again.entries[i].Phone.Value() == plan.entries[i].Phone.Value(),
            "the round trip keeps every number");
      Check(again.entries[i].IsMobile() == plan.entries[i].IsMobile(),
            "the round trip keeps every mobile flag");
    }
  }
  return 0;
}
