#include "sync/background_sync.h"

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <utility>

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
  std::unique_ptr<SyncRun> run;
  bool stepped = false;  // what the last step returned
  // The entries still to check against what is known.
  std::size_t check_next = 0;
  std::size_t check_end = 0;
  // The entries still to look at for what to send.
  std::size_t pick_next = 0;
  std::size_t pick_end = 0;
};

BackgroundSync::BackgroundSync(phonebook::DataFile& file, const phonebook::TPhoneBook& book,
                               MayGrow may_grow, Pacing pacing, QObject* parent)
    : QObject(parent), file_(file), book_(book), may_grow_(std::move(may_grow)), pacing_(pacing) {}

BackgroundSync::~BackgroundSync() {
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

bool BackgroundSync::LookUpsReady() const {
  return book_.Count() - book_.SortedCount() <= phonebook::PhoneSorting{}.least_batch;
}

void BackgroundSync::StartNext() {
  if (running_ != nullptr || waiting_.empty()) return;
  if (!LookUpsReady()) {
    QTimer::singleShot(kGrowRetry, this, &BackgroundSync::StartNext);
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
  running_->run = std::make_unique<SyncRun>(target, credentials, &stop_);
  SyncRun* run = running_->run.get();
  OffThread([run] { run->Load(); }, &BackgroundSync::Check);
}

void BackgroundSync::Check() {
  // The book checked against what is known to be on the server a slice
  // at a time, as Pick takes it; entries added meanwhile are not needed.
  Running& running = *running_;
  if (running.check_next == 0) running.check_end = book_.Count();
  const std::size_t to = std::min(running.check_end, running.check_next + pacing_.slice);
  running.run->Check(book_, running.check_next, to);
  running.check_next = to;
  if (running.check_next < running.check_end) {
    QTimer::singleShot(0, this, &BackgroundSync::Check);
    return;
  }
  SyncRun* run = running.run.get();
  bool* stepped = &running.stepped;
  OffThread([run, stepped] { *stepped = run->Receive(); }, &BackgroundSync::Admit);
}

void BackgroundSync::Admit() {
  SyncRun& run = *running_->run;
  if (!running_->stepped) return End(run.Result());
  // A password given is kept once the server has taken it.
  if (running_->request.credentials) given_.emplace(run.Target(), *running_->request.credentials);
  if (!may_grow_() || !LookUpsReady()) {
    QTimer::singleShot(kGrowRetry, this, &BackgroundSync::Admit);
    return;
  }
  running_->stepped = run.Admit(file_, book_);
  if (run.Received() > 0) emit EntriesReceived();
  if (!running_->stepped) return End(run.Result());
  running_->pick_next = run.PickFrom(accounted_);
  running_->pick_end = book_.Count();
  Pick();
}

void BackgroundSync::Pick() {
  // A slice at a time, the window answering in between: a pass over ten
  // million entries takes a good part of a second. Entries added meanwhile
  // are the next sync's.
  Running& running = *running_;
  running.pick_next = running.run->Pick(
      book_, running.pick_next, std::min(running.pick_end, running.pick_next + pacing_.slice),
      pacing_.most);
  if (running.pick_next < running.pick_end && running.run->Picked() < pacing_.most) {
    QTimer::singleShot(0, this, &BackgroundSync::Pick);
    return;
  }
  SyncRun* sending = running.run.get();
  bool* stepped = &running.stepped;
  OffThread([sending, stepped] { *stepped = sending->Send(); }, &BackgroundSync::Sent);
}

void BackgroundSync::Sent() {
  const Running& running = *running_;
  // Stopped at the most sent at once: the rest follows at once.
  const bool more = running.stepped && running.pick_next < running.pick_end;
  if (running.stepped) accounted_ = running.run->Accounted();
  End(running.run->Result());
  if (more) SyncRemembered();
}

void BackgroundSync::End(const exchange::Outcome& outcome) {
  const std::unique_ptr<Running> ended = std::move(running_);
  const std::optional<QString> to_tell = RememberOutcome(outcome);
  // A sync that was asked for answers the one who asked.
  if (ended->request.done) {
    ended->request.done(outcome);
  } else if (to_tell) {
    emit FailureToTell(*to_tell);
  }
  emit Finished(outcome, static_cast<bool>(ended->request.done));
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
