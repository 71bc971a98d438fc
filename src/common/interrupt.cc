#include "common/interrupt.h"

#include <thread>

namespace savr {

std::atomic<bool>& ShutdownRequested() {
  static std::atomic<bool> requested{false};
  return requested;
}

Error PollEvery(int check_interval_ticks, const std::function<PollStep()>& check) {
  if (check_interval_ticks < 1) check_interval_ticks = 1;
  for (int tick = 0;; ++tick) {
    if (ShutdownRequested().load()) return ErrorUserInterrupt();
    if (tick % check_interval_ticks == 0) {
      PollStep step = check();
      if (step.done || step.error) return step.error;
    }
    std::this_thread::sleep_for(kPollTick);
  }
}

Error SleepTicks(int ticks) {
  for (int tick = 0; tick < ticks; ++tick) {
    if (ShutdownRequested().load()) return ErrorUserInterrupt();
    std::this_thread::sleep_for(kPollTick);
  }
  if (ShutdownRequested().load()) return ErrorUserInterrupt();
  return {};
}

}  // namespace savr
