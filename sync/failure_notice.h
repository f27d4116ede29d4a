// Which failed syncs the user is told of, where nobody watches a terminal:
// a failure that needs the user at once, and once; a server that cannot be
// reached only once it has stayed so for a long time, as a laptop is often
// offline.
#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <optional>

#include "exchange/transfer.h"

namespace carddav {

// How long a server may stay out of reach, or the data file busy, before
// the user hears of it.
inline constexpr std::chrono::hours kLongOutage{24};

// What the user has heard of the syncs with one address book, kept
// between runs.
struct FailureHistory {
  QString failure;          // the failure of the syncs lately; empty after a success
  QDateTime failing_since;  // when syncs began to fail so
  QString told;             // the failure the user was told of, until a success
};

// What ended a failed sync, in a line: its first problem, with the count
// of the others (cards skipped along the way) beside it.
QString FailureText(const exchange::Outcome& outcome);

// Takes `outcome`, of a sync that ended at `now`, into `history`; returns
// what to tell the user of it, where anything: a failure told once, and
// not again until a sync has succeeded or the failure changed.
std::optional<QString> FailureToTell(FailureHistory& history, const exchange::Outcome& outcome,
                                     const QDateTime& now);

}  // namespace carddav
