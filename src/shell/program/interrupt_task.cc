/*
 * Moves the work out of the signal handler through a pipe: the handler writes one byte, and a
 * detached thread blocked on the other end logs and raises the shutdown flag.
 */
#include "shell/program/interrupt_task.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#include "common/interrupt.h"
#include "log/vtlog.h"

namespace savr {
namespace {

int g_pipe[2] = {-1, -1};

void OnSignal(int signal_number) {
  // The handler can run between a failed call and that code's look at errno, so the value is put
  // back after the write.
  int saved_errno = errno;
  unsigned char byte = static_cast<unsigned char>(signal_number);
  // A full pipe drops the signal, as a full one-slot queue would.
  [[maybe_unused]] ssize_t written = ::write(g_pipe[1], &byte, 1);
  errno = saved_errno;
}

void InterruptTask() {
  for (;;) {
    unsigned char byte = 0;
    ssize_t n = ::read(g_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (byte == SIGINT) {
      vtlog::Warn("received an interrupt signal, stopping savr");
    } else {
      vtlog::Warn("received a termination signal, stopping savr");
    }
    ShutdownRequested().store(true);
  }
}

}  // namespace

void InstallInterruptHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The pipe has to exist before the handlers are set, since a signal may arrive at once and the
    // handler writes to it.
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) return;
    ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    std::thread(InterruptTask).detach();
  });
}

void IgnoreInterruptSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace savr
