/*
 * Reads the expire options into the struct that the retention code takes and runs the backup
 * expiry with it, returning its error unchanged.
 */
#include "commands/expire/expire.h"
#include "retention/expire_backup.h"
#include "shell/program/interrupt_task.h"

namespace savr::commands::expire {

retention::ExpireOptions ReadExpireOptions(const cli::ParsedOptions& options) {
  retention::ExpireOptions expire;
  expire.BackupLabel = options.GetString("backup-label");
  expire.DRRestorePoint = options.GetString("dr-restore-point");
  expire.Force = options.GetBool("force");
  // Passed as a callback so that the operation picks the moment to ignore signals.
  expire.IgnoreInterrupts = IgnoreInterruptSignals;
  return expire;
}

Error DoExpireBackup(const cli::ParsedOptions& options) { return retention::DoExpireBackup(ReadExpireOptions(options)); }

}  // namespace savr::commands::expire
