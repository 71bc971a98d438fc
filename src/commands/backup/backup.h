#pragma once

#include <string>

#include "common/error.h"
#include "shell/cli/parsed_options.h"

namespace savr::commands::backup {

// Backs up every instance; backup_type is "full" or "incremental".
Error DoBackup(const std::string& backup_type, const cli::ParsedOptions& options);
// Runs when the command failed: undoes what a failed backup left behind.
void Cleanup();

// "savr_incr_backup" for an incremental label, otherwise "savr_full_backup".
std::string GenerateImplicitRestorePointSuffix(const std::string& label);

}  // namespace savr::commands::backup
