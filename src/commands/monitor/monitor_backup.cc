/*
 * Follows a running backup and reports its progress until it ends. It first rules out a refresh
 * interval that is too short and the case of nothing to watch, then sets up the cluster, takes a
 * snapshot of the backup state and feeds it to a BackupProgress, which keeps updating. A failed
 * backup is reported in the log, not as an error of this command.
 */
#include "commands/monitor/monitor.h"

#include <cstdio>
#include <unistd.h>

#include "backup/backup_monitor.h"
#include "backup/backup_state.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "common/system.h"
#include "log/vtlog.h"

namespace savr::commands::monitor {
namespace {

// The error text in DoBackupMonitor spells this limit out as 1s, so both have to change together.
constexpr Duration kMinimumRefresh = std::chrono::seconds(1);
constexpr const char* kBackupFailed = "There was an error during the backup process";

void LogBackupFailed() {
  vtlog::Info("%s. Please check the savr log file %s", kBackupFailed, vtlog::GetLogFileName());
}

// Whether there is a backup to watch; says why not when there is none.
bool ReadyToRunMonitor() {
  // Tested before the running state, so a recorded error wins if both hold.
  if (savr::backup::IsBackupError()) {
    vtlog::Info("There was an error during the backup process. Please check the savr log file");
    return false;
  }
  if (savr::backup::IsBackupRunning()) return true;
  vtlog::Info("No active backups in progress");
  return false;
}

}  // namespace

Error DoBackupMonitor(const cli::ParsedOptions& options) {
  vtlog::Info("Monitoring backup");
  const Duration refresh = options.GetDuration("refresh-frequency");
  // The limit itself is allowed: 1s passes, 500ms is refused.
  if (refresh < kMinimumRefresh) return Error::New("refresh-frequency should be greater than or equal to 1s");
  // Having nothing to watch counts as success; the reason has already been logged.
  if (!ReadyToRunMonitor()) return {};
  if (Error err = setup::ConfigureCluster(false)) return err;

  // Taken after ConfigureCluster; the same count sizes the state query and the progress display.
  const size_t instances = setup::VTDBCluster().ContentIDs.size();
  Result<savr::backup::ClusterBackupState> state = savr::backup::GetClusterBackupState(instances);
  if (!state.ok()) return state.error();
  // The backup can end between the check above and this snapshot, so an empty label is sorted out
  // by asking for the state again. A completed backup still goes on to the drawing below.
  if (!state->Label.empty()) {
    vtlog::Info("Progress for backup label: %s\n", state->Label);
  } else if (savr::backup::IsBackupComplete()) {
    vtlog::Info("Backup completed!");
  } else if (savr::backup::IsBackupError()) {
    LogBackupFailed();
    return {};
  } else {
    return Error::New("unknown backup state encountered");
  }

  savr::backup::BackupProgress progress(instances, Sys().IsTerminal(STDOUT_FILENO), stdout);
  // Draws the snapshot already in hand before the loop starts its own updates.
  if (Error err = progress.UpdateProgress(state->Label, state->Pid, state->BackupStates)) return err;
  if (Error err = progress.ProgressUpdateLoop(state->Label, refresh)) return err;
  // The loop can return without an error although the backup failed, so the state is checked once
  // more before success is logged.
  if (savr::backup::IsBackupError()) {
    progress.Stop();
    LogBackupFailed();
    return {};
  }
  progress.WaitAllDrawnComplete();
  vtlog::Info("Backup completed!");
  return {};
}

}  // namespace savr::commands::monitor
