#pragma once

#include "common/error.h"
#include "shell/cli/parsed_options.h"

namespace savr::commands {

// The error of a command whose work is not built yet: "savr backup is not
// available yet". Operations return it until their bodies are written.
Error NotAvailableYet(const cli::ParsedOptions& options);

}  // namespace savr::commands
