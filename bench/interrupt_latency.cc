// Prints how long a wait takes to return after SIGINT reaches the process,
// over several runs; the poll tick bounds it at 500 ms.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "common/interrupt.h"
#include "log/vtlog.h"
#include "shell/program/interrupt_task.h"

int main() {
  using Clock = std::chrono::steady_clock;
  char dir[] = "/tmp/savr-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr || savr::vtlog::InitializeLogging("savr", dir)) return 1;
  savr::vtlog::SetShellVerbosity(savr::vtlog::kError);
  savr::InstallInterruptHandler();
  for (int run = 0; run < 5; ++run) {
    savr::ShutdownRequested() = false;
    Clock::time_point sent;
    std::thread sender([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(137 * (run + 1)));
      sent = Clock::now();
      ::kill(::getpid(), SIGINT);
    });
    savr::Error err = savr::SleepTicks(120);
    Clock::time_point returned = Clock::now();
    sender.join();
    auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(returned - sent).count();
    std::printf("run %d: %s after %lld ms\n", run + 1, err ? err.Message().c_str() : "not interrupted",
                static_cast<long long>(latency));
  }
  return 0;
}
