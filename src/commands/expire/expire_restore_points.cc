#include "commands/expire/expire.h"
#include "retention/expire_restore_points.h"

namespace savr::commands::expire {

Error DoExpireRestorePoints(const cli::ParsedOptions& options) {
  retention::ExpireOptions expire;
  expire.BackupLabel = options.GetString("backup-label");
  expire.DRRestorePoint = options.GetString("dr-restore-point");
  expire.Force = options.GetBool("force");
  expire.NoRecurse = options.GetBool("no-recurse");
  return retention::DoExpireRestorePoints(expire, SuccessMsgExpireRestorePoint);
}

}  // namespace savr::commands::expire
