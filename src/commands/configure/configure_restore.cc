/*
 * Copies the parsed restore options into ConfigureRestoreFlags and returns the result of the
 * recovery code unchanged.
 */
#include "commands/configure/operations.h"
#include "recovery/configure_restore.h"

namespace savr::commands::configure {

Error DoConfigureRestore(const cli::ParsedOptions& options) {
  recovery::ConfigureRestoreFlags flags;
  flags.ConfigFile = options.GetString("config-file");
  flags.RecoveryClusterConfigFile = options.GetString("recovery-cluster-config-file");
  // Presence is recorded apart from the path, so the recovery code need not infer the choice from
  // the string.
  flags.RecoveryClusterConfigFileGiven = options.Changed("recovery-cluster-config-file");
  flags.UseExistingClusterGiven = options.Changed("use-existing-cluster");
  return recovery::DoConfigureRestore(flags);
}

}  // namespace savr::commands::configure
