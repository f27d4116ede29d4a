#include "app/quit_signals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <string>

namespace app {
namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A signal handler may do almost nothing: it writes one byte to the
// handler's end of a socket pair, and the event loop, watching the other
// end, does the rest (the self-pipe pattern).
int g_handler_end = -1;
int g_loop_end = -1;

// The handlers that were in place before, put back at the end.
struct sigaction g_previous[std::size(kQuitSignals)];

}  // namespace

QuitOnSignals::QuitOnSignals(std::function<void()> on_quit) : on_quit_(std::move(on_quit)) {
  if (g_handler_end != -1) throw std::logic_error("the quit signals are watched already");
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
    throw std::runtime_error(std::string("cannot watch for quit signals: ") + std::strerror(errno));
  }
  g_handler_end = ends[0];
  g_loop_end = ends[1];
  notifier_ = std::make_unique<QSocketNotifier>(g_loop_end, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &QuitOnSignals::Quit);

  struct sigaction action = {};
  action.sa_handler = &QuitOnSignals::OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kQuitSignals); ++i) {
    sigaction(kQuitSignals[i], &action, &g_previous[i]);
  }
}

QuitOnSignals::~QuitOnSignals() {
  for (std::size_t i = 0; i < std::size(kQuitSignals); ++i) {
    sigaction(kQuitSignals[i], &g_previous[i], nullptr);
  }
  notifier_.reset();
  ::close(g_handler_end);
  ::close(g_loop_end);
  g_handler_end = g_loop_end = -1;
}

void QuitOnSignals::OnSignal(int) {
  const int saved_errno = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(g_handler_end, &byte, 1);
  errno = saved_errno;
}

void QuitOnSignals::Watch(QWidget* window) {
  window_ = window;
  if (requested_) window_->close();
}

void QuitOnSignals::Quit() {
  char buffer[64];
  while (::read(g_loop_end, buffer, sizeof buffer) > 0) {
  }
  requested_ = true;
  if (on_quit_) on_quit_();
  // A box waiting for an answer would keep the program from ending; closing
  // it answers Cancel, which adds nothing.
  while (QWidget* modal = QApplication::activeModalWidget()) {
    if (modal == window_ || !modal->close()) break;
  }
  if (window_) window_->close();
}

}  // namespace app
