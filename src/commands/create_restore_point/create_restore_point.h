#pragma once

#include <string>

#include "common/error.h"
#include "shell/cli/parsed_options.h"

namespace savr::commands::create_restore_point {

// The success message; the operation replaces it when it skipped.
inline std::string SuccessMsgCreateRestorePoint = "Consistent restore point was successfully created";

Error DoCreateRestorePoint(const cli::ParsedOptions& options);

}  // namespace savr::commands::create_restore_point
