/*
 * Copies the parsed command-line options into expire options, adds the no-recurse flag, and runs
 * the retention code with SuccessMsgExpireRestorePoint.
 */
#include "commands/expire/expire.h"
#include "retention/expire_restore_points.h"

namespace savr::commands::expire {

Error DoExpireRestorePoints(const cli::ParsedOptions& options) {
  retention::ExpireOptions expire = ReadExpireOptions(options);
  expire.NoRecurse = options.GetBool("no-recurse");
  return retention::DoExpireRestorePoints(expire, SuccessMsgExpireRestorePoint);
}

}  // namespace savr::commands::expire
