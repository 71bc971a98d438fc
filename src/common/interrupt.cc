/*
 * Runs waits as a series of short sleeps with a look at one process-wide flag before each, so an
 * interrupt ends them within about a tick. PollUntil sleeps up to its first check with SleepTicks,
 * then hands over to PollEvery.
 */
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
  // Catches an interrupt that came during the last sleep, or when ticks is zero.
  if (ShutdownRequested().load()) return ErrorUserInterrupt();
  return {};
}

PollSchedule ScheduleForInterval(Duration interval) {
  Duration tick = kPollTick;
  // Rounds up: 1200 ms gives 3 ticks, and so {3, 4}, while exactly 1000 ms gives 2.
  int first = interval <= Duration::zero() ? 0 : static_cast<int>((interval + tick - Duration(1)) / tick);
  return {first, first + 1};
}

Error PollUntil(Duration interval, const std::function<Result<bool>()>& check) {
  PollSchedule schedule = ScheduleForInterval(interval);
  if (Error err = SleepTicks(schedule.FirstCheckTick)) return err;
  return PollEvery(schedule.CheckEveryTicks, [&]() -> PollStep {
    Result<bool> done = check();
    if (!done.ok()) return {true, done.error()};
    return {*done, {}};
  });
}

}  // namespace savr
