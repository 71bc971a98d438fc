/*
 * Runs a restore from parsed options by copying them into RestoreOptions and calling the recovery
 * code, which also does the cleanup.
 */
#include "commands/restore/restore.h"

#include "recovery/restore.h"
#include "home/engine_setting.h"

namespace savr::commands::restore {

Error DoRestore(const std::string& restore_type, const cli::ParsedOptions& parsed) {
  recovery::RestoreOptions options;
  options.RestorePoint = parsed.GetString("restore-point");
  options.BufferSize = parsed.GetString("buffer-size");
  options.CompressLevelNetwork = parsed.GetInt("compress-level-network");
  options.ProcessMax = parsed.GetInt("process-max");
  options.CheckStateFrequency = parsed.GetDuration("check-state-frequency");
  options.ClusterWalReplayPollFrequency = parsed.GetDuration("cluster-wal-replay-poll-frequency");
  options.SkipHolesCheck = parsed.GetBool("skip-holes-check");
  // The repository type is passed as a function, so the setting is looked up only when the
  // recovery code calls it, not while the options are being read.
  return recovery::DoRestore(restore_type, options, [] { return GetConfiguredParam("repo1-type"); });
}

void Cleanup() { recovery::Cleanup(); }

}  // namespace savr::commands::restore
