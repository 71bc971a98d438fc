#pragma once

#include <string>

#include "common/error.h"
#include "shell/cli/parsed_options.h"

namespace savr::commands::expire {

// The success message of expire restore-points; the operation may replace it.
inline std::string SuccessMsgExpireRestorePoint = "Successfully expired the restore points";

Error DoExpireBackup(const cli::ParsedOptions& options);
Error DoExpireRestorePoints(const cli::ParsedOptions& options);

}  // namespace savr::commands::expire
