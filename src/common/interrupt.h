#pragma once
// The flag an interrupt sets and the one polling pattern every wait uses:
// a 500 ms tick, a check every N ticks, and a look at the flag on every tick.

#include <atomic>
#include <chrono>
#include <functional>

#include "common/duration.h"
#include "common/error.h"

namespace savr {

constexpr std::chrono::milliseconds kPollTick{500};

std::atomic<bool>& ShutdownRequested();

// What a check tells the wait: go on, or stop (with the check's error, if any).
struct PollStep {
  bool done = false;
  Error error;
};

// Runs check on the first tick and then every check_interval_ticks ticks
// until it says done; returns ErrorUserInterrupt as soon as a tick finds
// ShutdownRequested set. The flag is read before each check.
Error PollEvery(int check_interval_ticks, const std::function<PollStep()>& check);

// Sleeps for the given number of ticks; ErrorUserInterrupt when interrupted.
Error SleepTicks(int ticks);

// When the checks of a wait happen, in 500 ms ticks: the first after
// FirstCheckTick ticks, then every CheckEveryTicks ticks.
struct PollSchedule {
  int FirstCheckTick = 0;
  int CheckEveryTicks = 1;
};
// An interval I checks first after I rounded up to whole ticks, then every
// I + one tick.
PollSchedule ScheduleForInterval(Duration interval);

// Checks on the schedule of the interval until the check reports true
// (done) or an error; an interrupt ends it with ErrorUserInterrupt at the
// next tick. For waits with nothing to wait on between two checks (a state
// file, the replay positions of a running hot standby); the waits on the
// recovery cluster's servers wait on their hosts between checks instead.
Error PollUntil(Duration interval, const std::function<Result<bool>()>& check);

}  // namespace savr
