#pragma once

#include "common/error.h"
#include "shell/cli/parsed_options.h"

namespace savr::commands::info {

// Prints the report unchanged on standard output, or returns its error.
Error Print(const Result<std::string>& report);

Error DoInfoBackup(const cli::ParsedOptions& options);
// Runs when info backup failed: ends what the failed run left running.
void Cleanup();
Error DoInfoRestore(const cli::ParsedOptions& options);

}  // namespace savr::commands::info
