#pragma once
// The backup command's parsed options as the backup workflow takes them.

#include "backup/backup_flags.h"
#include "shell/cli/parsed_options.h"

namespace savr::commands {

backup::BackupOptions ReadBackupOptions(const cli::ParsedOptions& parsed);

}  // namespace savr::commands
