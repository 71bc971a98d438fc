#include "commands/expire/expire.h"
#include "retention/expire_backup.h"

namespace savr::commands::expire {

Error DoExpireBackup(const cli::ParsedOptions& options) {
  retention::ExpireOptions expire;
  expire.BackupLabel = options.GetString("backup-label");
  expire.DRRestorePoint = options.GetString("dr-restore-point");
  expire.Force = options.GetBool("force");
  return retention::DoExpireBackup(expire);
}

}  // namespace savr::commands::expire
