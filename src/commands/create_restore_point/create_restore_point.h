#pragma once

#include <string>

#include "common/duration.h"
#include "common/error.h"
#include "shell/cli/parsed_options.h"

namespace savr::commands::create_restore_point {

// The success message; the operation replaces it when it skipped.
inline std::string SuccessMsgCreateRestorePoint = "Consistent restore point was successfully created";

// Creates one restore point across the primary cluster under the latest
// completed backup; skips without error while another creation holds the lock.
Error DoCreateRestorePoint(const cli::ParsedOptions& options);

Error ValidateFlags(const std::string& suffix, Duration timeout);
// The local time now, "R", and "_" and the suffix when one is given.
std::string GenerateRestorePointName(const std::string& suffix);

}  // namespace savr::commands::create_restore_point
