#pragma once

#include <string>

#include "common/error.h"
#include "shell/cli/parsed_options.h"

namespace savr::commands::restore {

// Restores the recovery cluster; restore_type is "full", "incremental" or "continuous".
Error DoRestore(const std::string& restore_type, const cli::ParsedOptions& options);
// Runs when the command failed: records the failed restore.
void Cleanup();

}  // namespace savr::commands::restore
