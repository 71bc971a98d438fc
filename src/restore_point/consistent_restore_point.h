#pragma once
// The create-restore-point workflow: one restore point across the primary
// cluster under the latest completed backup.

#include <string>

#include "common/duration.h"
#include "common/error.h"

namespace savr::restore_point {

// True when the restore point was created; false when it was skipped, without
// error, because another creation holds the lock.
Result<bool> CreateConsistentRestorePoint(const std::string& suffix, Duration timeout);

Error ValidateFlags(const std::string& suffix, Duration timeout);
// The local time now, "R", and "_" and the suffix when one is given.
std::string GenerateRestorePointName(const std::string& suffix);

}  // namespace savr::restore_point
