#pragma once
// Killing leftover engine processes after a failed run.

#include <functional>
#include <string>
#include <vector>

#include "common/error.h"

namespace savr::cleanup {

// Kills, on the host of every instance of the current cluster, the current
// user's processes whose "ps ux" line matches the grep pattern. Calls are
// serialised by one process-wide lock.
Error CleanUpSegmentProcesses(const std::string& pattern);
// The same on this host only.
Error CleanUpLocalProcess(const std::string& pattern);

// Stops, on the host of every instance, the current user's processes whose
// command line holds every one of the instance's words (fixed texts, at least
// one), and waits for them to end; those still there after a grace period
// are killed outright. So one run's processes go, and no other's. `what`
// names them in the messages.
Error StopSegmentProcesses(const std::string& what, const std::function<std::vector<std::string>(int content)>& words);

}  // namespace savr::cleanup
