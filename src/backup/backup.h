#pragma once
// The backup workflow: back up every instance of the primary cluster, watch
// the run, mark it with a restore point, and undo what a failed run left.

#include <string>

#include "backup/backup_flags.h"
#include "common/error.h"

namespace savr::backup {

// Backs up every instance; options.Type is "full" or "incremental".
Error DoBackup(const BackupOptions& options);
// Runs when the command failed: undoes what a failed backup left behind.
void Cleanup();

// "savr_incr_backup" for an incremental label, otherwise "savr_full_backup".
std::string GenerateImplicitRestorePointSuffix(const std::string& label);

}  // namespace savr::backup
