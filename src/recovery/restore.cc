#include "recovery/restore.h"

#include <optional>
#include <vector>

#include "catalog/repo_listing.h"
#include "cluster/cleanup.h"
#include "cluster/report.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "common/system.h"
#include "engine/engine_failure.h"
#include "engine/pgbackrest.h"
#include "log/vtlog.h"
#include "recovery/cluster_control.h"
#include "recovery/end_position.h"
#include "recovery/gucs.h"
#include "recovery/pg_hba.h"
#include "recovery/read_replica_conn.h"
#include "recovery/recovery_config.h"
#include "recovery/recovery_files.h"
#include "recovery/recovery_state.h"
#include "recovery/restore_point_checks.h"
#include "recovery/restore_point_reached.h"
#include "recovery/restore_progress.h"
#include "recovery/restore_state.h"
#include "recovery/vt_segment_configuration.h"
#include "home/directories.h"
#include "home/engine_setting.h"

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

constexpr const char* kTimestampLayout = "%Y-%m-%d %H:%M:%S";

std::string RecoveryTargetComment(const RestoreOptions& options) {
  return Sprintf("recovery_target_name set as %s by savr restore command", options.RestorePoint);
}

Error FullOrIncrementalRestore(const std::string& restore_type, const RestoreOptions& options,
                               const RestorePointMetadataFile& target) {
  if (restore_type == kRestoreFull) {
    if (Error err = pgbackrest::ValidateDataDirIsEmpty()) {
      return Error::WithCause(Sprintf("%w: Cannot run full restore if data directories are not empty. Either run "
                                      "incremental restore or delete the existing directories before running full "
                                      "restore.",
                                      err),
                              err);
    }
  }
  Result<EngineOptions> engine_options = ValidateAndMapFlags(restore_type, options, [] { return GetConfiguredParam("repo1-type"); });
  if (!engine_options.ok()) return engine_options.error();
  // A restored postgresql.conf carries no read replica settings.
  std::string marker = JoinPath(GetStateDir(), "read_replica");
  if (Sys().PathExists(marker)) Sys().RemoveFile(marker);

  if (Error err = DoPgBackrestRestore(*engine_options, target, options.SkipHolesCheck, options.CheckStateFrequency)) {
    return err;
  }
  // The engine writes the target name into the recovery settings without
  // escaping it in some builds, and a name with a quote then stops the
  // server from starting: write it again as the server reads it.
  if (Error err = SetRecoveryTargetName(target.RestorePointName, RecoveryTargetComment(options))) return err;
  if (Error err = GenerateVTSegmentConfigUserFile()) return err;
  vtlog::Debug("vt_segment_configuration_file created at %s", GetVTSegmentConfigurationFile());
  for (Error (*edit)() : {ReplacePortsInPGConfig, DisableWalArchiving, DisableSyncReplication,
                          PreserveRestoredPgHbaConf, CreatePgHbaConfFiles}) {
    if (Error err = edit()) return err;
  }
  return WaitForClusterToReplayAndShutdown(options.ClusterWalReplayPollFrequency);
}

// Moves the paused hot standby's pause point on and waits until every
// instance has paused there.
Error MoveReadReplicaTo(const RestorePointMetadataFile& target, const RestoreOptions& options) {
  if (!IsPostgresRunning(setup::VTDBCluster().GetDirForContent(-1))) {
    return Error::New("recovery cluster is down with Read Replica mode enabled and needs to be started up with vtstart");
  }
  if (Error err = SetRestorePointToPauseOn(target.RestorePointName)) {
    return Error::WithCause(Sprintf("could not set restore point for read replica to pause on: %w", err), err);
  }
  if (Error err = Reload()) return err;
  if (Error err = ResumeWalReplay()) return err;
  if (Error err = WaitForRestorePointLoop(target, options.ClusterWalReplayPollFrequency)) {
    return Error::WithCause(Sprintf("error occurred while waiting for restore point to be replayed: %w", err), err);
  }
  if (Error err = SetSuccessfulRestorePointSnapshot(target.RestorePointName)) {
    return Error::WithCause(Sprintf("could not set restore point snapshot: %w", err), err);
  }
  if (Error err = Reload()) return Error::WithCause(Sprintf("could not reload postgresql.conf: %w", err), err);
  return {};
}

// Continuous restore; `reached` tells that the target was reached already
// and nothing was changed.
Error ContinuousRestore(const RestoreOptions& options, bool read_replica, const RestorePointMetadataFile& target,
                        bool& reached) {
  Result<LastSuccessful> last = GetLastSuccessfulRestore();
  if (!last.ok()) return last.error();
  if (target.RestorePointName == last->RestorePoint) {
    vtlog::Info("The requested restore point is already reached.");
    reached = true;
    return {};
  }
  if (!ClusterIsInRecovery()) return Error::New("recovery cluster does not exist or has been promoted");
  if (Error err = ValidateRestorePoint(target.RestorePointName, last->RestorePoint)) return err;
  if (!options.SkipHolesCheck) {
    if (Error err = CheckRecoveryTargetReachable(last->RestorePoint, target)) return err;
  }
  if (!VTSegmentConfigurationFileExists()) {
    if (Error err = GenerateVTSegmentConfigUserFile()) return err;
  }
  if (read_replica) return MoveReadReplicaTo(target, options);
  if (Error err = SetRecoveryTargetParameters(target.RestorePointName, restore_point::GetSegmentTimelineIdMap(target),
                                              RecoveryTargetComment(options))) {
    return err;
  }
  return WaitForClusterToReplayAndShutdown(options.ClusterWalReplayPollFrequency);
}

}  // namespace

Error DoRestore(const std::string& restore_type, const RestoreOptions& options) {
  vtlog::Info("Restoring database cluster");
  const std::string start = FormatLocalTime(Sys().Now(), kTimestampLayout);
  const bool read_replica = IsReadReplicaIsEnabled();
  const bool continuous = restore_type == kRestoreContinuous;

  if (!Sys().PathExists(GetRecoveryClusterConfigFileCopy())) {
    return Error::New("configure restore command needs to be run first");
  }
  if (IsRestoreError()) {
    vtlog::Debug("removing restore error state file %s generated from last failed restore", GetRestoreErrorFilePath());
    if (Error err = Sys().RemoveFile(GetRestoreErrorFilePath())) {
      return Error::WithCause(Sprintf("unable to remove restore error state file: %w", err), err);
    }
  }
  if (Error err = ConfigureVTDBVersionForRestore()) return err;
  Result<RecoveryClusterConfig> config = ReadYamlFile(GetRecoveryClusterConfigFileCopy());
  if (!config.ok()) return config.error();
  Result<bool> stash_empty = IsDirEmpty(GetRecoveryConfigStashDir());
  if (!stash_empty.ok()) return stash_empty.error();
  if (!*stash_empty && restore_type == kRestoreFull) {
    return Error::New(
        "full restore is not supported if using an existing cluster. Please run an incremental restore instead");
  }
  if (Error err = ConfigureRecoveryCluster(*config)) return err;
  if (Error err = pgbackrest::ConfigExistsOnCluster()) return err;

  const cluster::Cluster& recovery_cluster = setup::VTDBCluster();
  if (!(continuous && read_replica) && IsPostgresRunning(recovery_cluster.GetDirForContent(-1))) {
    return Error::New(Sprintf("%s:\n%s\nexport PGPORT=%d",
                              "cannot run restore when the cluster is up.\nPlease export the following variables, stop "
                              "the cluster using 'vtstop -a' and then re-run the restore command",
                              ExportCoordinatorDataDirString(recovery_cluster.GetDirForContent(-1)),
                              recovery_cluster.GetPortForContent(-1)));
  }
  Result<RestorePointMetadataFile> target = GetRestorePointDetails(options.RestorePoint);
  if (!target.ok()) return target.error();

  if (continuous) {
    bool reached = false;
    if (Error err = ContinuousRestore(options, read_replica, *target, reached)) return err;
    if (reached) return {};
  } else if (Error err = FullOrIncrementalRestore(restore_type, options, *target)) {
    return err;
  }
  if (Error err = CheckRecoveryEndedAt(*target, continuous && read_replica ? RecoveryEnd::kPausedReplica
                                                                           : RecoveryEnd::kStoppedInRecovery)) {
    return err;
  }
  return UpdateLastSuccessfulRestore(restore_type, target->BackupLabel, target->RestorePointName, start,
                                     FormatLocalTime(Sys().Now(), kTimestampLayout));
}

Error DoPgBackrestRestore(const EngineOptions& engine_options, const restore_point::RestorePointMetadataFile& target,
                          bool skip_holes_check, Duration check_interval) {
  if (!skip_holes_check) {
    Result<std::string> implicit = catalog::GetImplicitBackupRestorePoint(target.BackupLabel);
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
    return pgbackrest::EngineClusterError("restore command failed on one or several segments", output->Commands);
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
