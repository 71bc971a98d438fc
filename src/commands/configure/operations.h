#pragma once
// The work of the configure commands. Each takes the command's parsed options.

#include "common/error.h"
#include "shell/cli/parsed_options.h"

namespace savr::commands::configure {

Error DoConfigureBackup(const cli::ParsedOptions& options);
Error DoPgbackrestConfigure(const cli::ParsedOptions& options);
Error DoPgbackrestStanza(const cli::ParsedOptions& options);
Error DoVTDBGucs(const cli::ParsedOptions& options);
Error DoConfigureRestore(const cli::ParsedOptions& options);
Error DoValidate(const cli::ParsedOptions& options);

}  // namespace savr::commands::configure
