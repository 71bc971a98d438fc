#include "recovery/restore.h"

#include <optional>
#include <vector>

#include "catalog/repo_listing.h"
#include "cluster/cleanup.h"
#include "cluster/report.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "engine/pgbackrest.h"
#include "log/vtlog.h"
#include "recovery/restore_point_checks.h"
#include "recovery/restore_progress.h"
#include "recovery/restore_state.h"

namespace savr::recovery {
namespace {

constexpr const char* kCleanupError = "error occurred during cleanup restore";

// Copies of the commands that have ended: the entries still running belong
// to their runner thread.
std::vector<cluster::ShellCommand> EndedCommands(const std::vector<cluster::ShellCommand>& commands) {
  std::vector<cluster::ShellCommand> ended;
  for (const cluster::ShellCommand& command : commands) {
    if (command.Completed()) ended.push_back(command);
  }
  return ended;
}

}  // namespace

Error DoPgBackrestRestore(const EngineOptions& engine_options, const restore_point::RestorePointMetadataFile& target,
                          bool skip_holes_check, Duration check_interval) {
  if (!skip_holes_check) {
    Result<std::string> implicit = pgbackrest::GetImplicitBackupRestorePoint(target.BackupLabel);
    if (!implicit.ok()) return implicit.error();
    if (Error err = CheckRecoveryTargetReachable(*implicit, target)) return err;
  }

  pgbackrest::AsyncRun run = pgbackrest::RestoreAllSegments(
      target.BackupLabel, target.RestorePointName, restore_point::GetSegmentTimelineIdMap(target), engine_options);
  if (Error err = WriteState(*run.Commands, *run.Errors, check_interval)) {
    vtlog::Verbose(setup::FormatPgbackrestClusterErrorFromCommands("Could not perform restore", "restore",
                                                                   EndedCommands(*run.Commands)));
    return err;
  }

  std::optional<cluster::RemoteOutput> output = run.Results->Take();
  // No output: running the list failed unexpectedly, and the error slot
  // (not taken when the progress saw every instance end) says how.
  if (!output) return run.Errors->Take();
  if (output->NumErrors > 0) {
    vtlog::Verbose(setup::FormatPgbackrestClusterErrorFromOutput(
        Sprintf("Could not restore backup label %s", target.BackupLabel), "restore", *output));
    return Error::New("restore command failed on one or several segments");
  }
  return {};
}

void Cleanup() {
  if (Error err = CreateRestoreErrorStateFile()) {
    vtlog::Error("%s: unable to write restore error state file: %s", kCleanupError, err);
  }
  // A run that failed before the recovery cluster was known started nothing.
  if (!setup::VTDBVersion().VersionString.empty() && !setup::VTDBCluster().ContentIDs.empty()) {
    if (Error err = cleanup::CleanUpSegmentProcesses("pgbackrest.*restore.*")) {
      vtlog::Error("%s: could not kill pgbackrest restore processes: %s", kCleanupError, err);
    }
  }
}

}  // namespace savr::recovery
