#include "sync/background_sync.h"

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <utility>
#include <variant>

namespace carddav {

namespace {

// How soon a step the book is not ready for is tried again.
constexpr std::chrono::milliseconds kGrowRetry{200};

bool SameTarget(const SyncTarget& a, const SyncTarget& b) {
  return a.url == b.url && (a.user.isEmpty() || b.user.isEmpty() || a.user == b.user);
}

}  // namespace

struct BackgroundSync::Running {
  Request request;
  // The stage the sync is at, or how it ended; a step on the worker
  // thread takes it and leaves the next.
  std::variant<std::monostate, CheckingSync, AdmittingSync, PickingSync, SyncEnd, exchange::Outcome>
      stage;
  // The entries still to check against what is known.
  std::size_t check_next = 0;
  std::size_t check_end = 0;
  // The entries still to look at for what to send.
  std::size_t pick_next = 0;
  std::size_t pick_end = 0;
  // How it ended, and what of it the user is to hear (RememberOutcome).
  exchange::Outcome outcome;
  std::optional<QString> to_tell;
};

BackgroundSync::BackgroundSync(phonebook::DataFile& file, phonebook::TPhoneBook& book,
                               MayGrow may_grow, Pacing pacing, QObject* parent)
    : QObject(parent), file_(file), book_(book), may_grow_(std::move(may_grow)), pacing_(pacing) {
  // What its steps wait for is started here, not left to the caller, and
  // its end told to this thread.
  telling_ = book.TellWhenSorted(
      [this] { QMetaObject::invokeMethod(this, &BackgroundSync::Sorted, Qt::QueuedConnection); });
  book.SortInBackground();
}

BackgroundSync::~BackgroundSync() {
  book_.StopTelling(telling_);
  stop_ = true;
  if (thread_ != nullptr) {
    thread_->disconnect(this);
    thread_->wait();
    delete thread_;
  }
}

void BackgroundSync::SyncRemembered() {
  if (!HasRememberedTarget()) return;
  // One waiting already will see whatever this one would.
  for (const Request& request : waiting_) {
    if (!request.target && !request.done) return;
  }
  waiting_.push_back({});
  StartNext();
}

void BackgroundSync::SyncAsked(SyncTarget target, std::optional<Credentials> credentials,
                               Done done) {
  waiting_.push_back({std::move(target), std::move(credentials), std::move(done)});
  StartNext();
}

bool BackgroundSync::LookUpsReady() const { return book_.LookUpsReady(); }

void BackgroundSync::Sorted() {
  if (!LookUpsReady()) return;
  if (std::exchange(start_when_sorted_, false)) StartNext();
  if (std::exchange(admit_when_sorted_, false)) Admit();
}

void BackgroundSync::StartNext() {
  if (running_ != nullptr || waiting_.empty()) return;
  if (!LookUpsReady()) {
    start_when_sorted_ = true;
    return;
  }
  running_ = std::make_unique<Running>();
  running_->request = std::move(waiting_.front());
  waiting_.pop_front();
  const Request& request = running_->request;
  auto found = TargetFor(request.target.value_or(SyncTarget{}));
  if (const auto* refused = std::get_if<exchange::Outcome>(&found)) return End(*refused);
  const SyncTarget target = std::get<SyncTarget>(found);
  // Where none is given, the worker looks the password up: a password
  // store may take its time.
  std::optional<Credentials> credentials = request.credentials;
  if (!credentials && given_ && SameTarget(given_->first, target)) credentials = given_->second;
  if (accounted_url_ != target.url) accounted_ = 0;
  accounted_url_ = target.url;
  Running* running = running_.get();
  OffThread([running, target, credentials,
             stop = &stop_] { running->stage = CheckingSync::Start(target, credentials, stop); },
            &BackgroundSync::Check);
}

void BackgroundSync::Check() {
  // The book checked against what is known to be on the server a slice
  // at a time, as Pick takes it; entries added meanwhile are not needed.
  Running& running = *running_;
  if (running.check_next == 0) running.check_end = book_.Count();
  const std::size_t to = std::min(running.check_end, running.check_next + pacing_.slice);
  std::get<CheckingSync>(running.stage).Check(book_, running.check_next, to);
  running.check_next = to;
  if (running.check_next < running.check_end) {
    QTimer::singleShot(0, this, &BackgroundSync::Check);
    return;
  }
  Running* taken = &running;
  OffThread(
      [taken] {
        std::visit([taken](auto&& next) { taken->stage = std::move(next); },
                   std::move(std::get<CheckingSync>(taken->stage)).Receive());
      },
      &BackgroundSync::Admit);
}

void BackgroundSync::Admit() {
  Running& running = *running_;
  if (const auto* ended = std::get_if<exchange::Outcome>(&running.stage)) return End(*ended);
  AdmittingSync& admitting = std::get<AdmittingSync>(running.stage);
  // A password given is kept once the server has taken it.
  if (running.request.credentials) given_.emplace(admitting.Target(), *running.request.credentials);
  if (!may_grow_()) {
    QTimer::singleShot(kGrowRetry, this, &BackgroundSync::Admit);
    return;
  }
  if (!LookUpsReady()) {
    admit_when_sorted_ = true;
    return;
  }
  auto admitted = std::move(admitting).Admit(file_, book_);
  if (const auto* ended = std::get_if<exchange::Outcome>(&admitted)) {
    const exchange::Outcome outcome = *ended;
    return End(outcome);
  }
  running.stage = std::get<PickingSync>(std::move(admitted));
  PickingSync& picking = std::get<PickingSync>(running.stage);
  if (picking.Received() > 0) emit EntriesReceived();
  running.pick_next = picking.PickFrom(accounted_);
  running.pick_end = book_.Count();
  Pick();
}

void BackgroundSync::Pick() {
  // A slice at a time, the window answering in between: a pass over ten
  // million entries takes a good part of a second. Entries added meanwhile
  // are the next sync's.
  Running& running = *running_;
  PickingSync& picking = std::get<PickingSync>(running.stage);
  running.pick_next =
      picking.Pick(book_, running.pick_next,
                   std::min(running.pick_end, running.pick_next + pacing_.slice), pacing_.most);
  if (running.pick_next < running.pick_end && picking.Picked() < pacing_.most) {
    QTimer::singleShot(0, this, &BackgroundSync::Pick);
    return;
  }
  Running* taken = &running;
  OffThread([taken] { taken->stage = std::move(std::get<PickingSync>(taken->stage)).Send(); },
            &BackgroundSync::Sent);
}

void BackgroundSync::Sent() {
  const Running& running = *running_;
  const SyncEnd end = std::get<SyncEnd>(running.stage);
  // Stopped at the most sent at once: the rest follows at once.
  const bool sent = end.outcome.status == 0;
  const bool more = sent && running.pick_next < running.pick_end;
  if (sent) accounted_ = end.accounted;
  End(end.outcome);
  if (more) SyncRemembered();
}

void BackgroundSync::End(const exchange::Outcome& outcome) {
  // Kept in the user's settings, flushed to the disk, off this thread: a
  // flush just after the state file's write can wait a tenth of a second.
  Running* running = running_.get();
  running->outcome = outcome;
  OffThread([running] { running->to_tell = RememberOutcome(running->outcome); },
            &BackgroundSync::Told);
}

void BackgroundSync::Told() {
  const std::unique_ptr<Running> ended = std::move(running_);
  // A sync that was asked for answers the one who asked.
  if (ended->request.done) {
    ended->request.done(ended->outcome);
  } else if (ended->to_tell) {
    emit FailureToTell(*ended->to_tell);
  }
  emit Finished(ended->outcome, static_cast<bool>(ended->request.done));
  StartNext();
}

void BackgroundSync::OffThread(std::function<void()> step, void (BackgroundSync::*then)()) {
  thread_ = QThread::create(std::move(step));
  connect(thread_, &QThread::finished, this, [this, then] {
    // Said just before the thread's very end: waited for, a moment.
    QThread* ended = std::exchange(thread_, nullptr);
    ended->wait();
    delete ended;
    (this->*then)();
  });
  thread_->start();
}

}  // namespace carddav
