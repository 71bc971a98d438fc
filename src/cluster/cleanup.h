#pragma once
// Killing leftover engine processes after a failed run.

#include <string>

#include "common/error.h"

namespace savr::cleanup {

// Kills, on the host of every instance of the current cluster, the current
// user's processes whose "ps ux" line matches the grep pattern. Calls are
// serialised by one process-wide lock.
Error CleanUpSegmentProcesses(const std::string& pattern);
// The same on this host only.
Error CleanUpLocalProcess(const std::string& pattern);

}  // namespace savr::cleanup
