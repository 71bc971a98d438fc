/*
 * Declares the promote operation, which works from parsed options.
 */
#pragma once

#include "common/error.h"
#include "shell/cli/parsed_options.h"

namespace savr::commands::promote {

Error DoPromote(const cli::ParsedOptions& options);

}  // namespace savr::commands::promote
