#include "common/interrupt.h"

#include "common/system.h"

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
    Sys().Sleep(kPollTick);
  }
}

Error SleepTicks(int ticks) {
  for (int tick = 0; tick < ticks; ++tick) {
    if (ShutdownRequested().load()) return ErrorUserInterrupt();
    Sys().Sleep(kPollTick);
  }
  if (ShutdownRequested().load()) return ErrorUserInterrupt();
  return {};
}

}  // namespace savr
