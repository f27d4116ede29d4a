#include "sync/failure_notice.h"

#include "exchange/texts.h"
#include "sync/sync.h"

namespace carddav {
namespace {

// Failures that pass by themselves: a server out of reach, another
// program holding the data file.
bool PassesBySelf(int status) {
  return status == exchange::kServerUnreachable || status == exchange::kDataFileInUse;
}

// One failure however it is worded: a server out of reach is one whether
// it refused the connection or did not answer in time.
QString FailureOf(const exchange::Outcome& outcome) {
  const QString status = QString::number(outcome.status);
  if (PassesBySelf(outcome.status)) return status;
  return status + u'\t' + outcome.problems.value(0);
}

}  // namespace

QString FailureText(const exchange::Outcome& outcome) {
  const qsizetype others = outcome.problems.size() - 1;
  if (others <= 0) return outcome.problems.value(0);
  return exchange::Text("%1 Других замечаний: %2.")
      .arg(outcome.problems.front(), QString::number(others));
}

std::optional<QString> FailureToTell(FailureHistory& history, const exchange::Outcome& outcome,
                                     const QDateTime& now) {
  if (outcome.status == 0) {
    history = {};
    return std::nullopt;
  }
  const QString failure = FailureOf(outcome);
  if (failure != history.failure || !history.failing_since.isValid()) {
    history.failure = failure;
    history.failing_since = now;
  }
  if (history.told == failure) return std::nullopt;
  const QString problem = FailureText(outcome);
  if (!PassesBySelf(outcome.status)) {
    history.told = failure;
    return problem;
  }
  if (history.failing_since.secsTo(now) <
      std::chrono::duration_cast<std::chrono::seconds>(kLongOutage).count()) {
    return std::nullopt;
  }
  history.told = failure;
  return exchange::Text("С %1 синхронизации не удаются: %2")
      .arg(history.failing_since.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")),
           problem);
}

}  // namespace carddav
