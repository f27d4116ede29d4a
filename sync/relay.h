// A sync that the command line hands to the window holding the data file:
// the request, which carries the password the command line found, and the
// outcome the window answers with. Both go only between two processes of
// the same user, over the claim's socket.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "exchange/transfer.h"
#include "sync/credentials.h"
#include "sync/sync.h"

namespace carddav {

struct RelayedSync {
  SyncTarget target;
  Credentials credentials;
};

// One line: no line end inside.
std::string RequestText(const RelayedSync& request);
std::optional<RelayedSync> ReadRequestText(std::string_view text);

std::string OutcomeText(const exchange::Outcome& outcome);
std::optional<exchange::Outcome> ReadOutcomeText(std::string_view text);

}  // namespace carddav
