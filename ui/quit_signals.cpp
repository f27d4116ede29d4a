#include "ui/quit_signals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace ui {
namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A signal handler may do almost nothing; it writes one byte here and the
// event loop does the rest (the self-pipe pattern).
int g_pipe[2] = {-1, -1};

}  // namespace

QuitOnSignals::QuitOnSignals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
    throw std::runtime_error("cannot watch for quit signals");
  }
  auto* notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, &QuitOnSignals::Quit);

  struct sigaction action = {};
  action.sa_handler = &QuitOnSignals::OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : kQuitSignals) sigaction(signal_number, &action, nullptr);
}

QuitOnSignals::~QuitOnSignals() {
  for (int signal_number : kQuitSignals) std::signal(signal_number, SIG_DFL);
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void QuitOnSignals::OnSignal(int) {
  const int saved_errno = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(g_pipe[0], &byte, 1);
  errno = saved_errno;
}

void QuitOnSignals::Watch(QWidget* window) {
  window_ = window;
  if (requested_) window_->close();
}

void QuitOnSignals::Quit() {
  char buffer[64];
  while (::read(g_pipe[1], buffer, sizeof buffer) > 0) {
  }
  requested_ = true;
  // A box waiting for an answer would keep the program from ending; closing
  // it answers Cancel, which adds nothing.
  while (QWidget* modal = QApplication::activeModalWidget()) {
    if (modal == window_ || !modal->close()) break;
  }
  if (window_) window_->close();
}

}  // namespace ui
