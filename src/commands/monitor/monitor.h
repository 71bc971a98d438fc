/*
 * Declares the operation that monitors a backup according to parsed options.
 */
#pragma once

#include "common/error.h"
#include "shell/cli/parsed_options.h"

namespace savr::commands::monitor {

Error DoBackupMonitor(const cli::ParsedOptions& options);

}  // namespace savr::commands::monitor
