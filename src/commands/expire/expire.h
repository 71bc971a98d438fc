#pragma once

#include <string>

#include "common/error.h"
#include "retention/expire_flags.h"
#include "shell/cli/parsed_options.h"

namespace savr::commands::expire {

// The success message of expire restore-points; the operation may replace it.
inline std::string SuccessMsgExpireRestorePoint = "Successfully expired the restore points";

// The options both commands share; SIGINT and SIGTERM are ignored once the
// confirmation prompt, if any, is answered.
retention::ExpireOptions ReadExpireOptions(const cli::ParsedOptions& options);

Error DoExpireBackup(const cli::ParsedOptions& options);
Error DoExpireRestorePoints(const cli::ParsedOptions& options);

}  // namespace savr::commands::expire
