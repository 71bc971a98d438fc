#pragma once
// The flag an interrupt sets and the one polling pattern every wait uses:
// a 500 ms tick, a check every N ticks, and a look at the flag on every tick.

#include <atomic>
#include <chrono>
#include <functional>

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

}  // namespace savr
