#include "recovery/restore.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "catalog/repo_listing.h"
#include "cluster/report.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "common/system.h"
#include "engine/engine_failure.h"
#include "engine/pgbackrest.h"
#include "home/directories.h"
#include "home/engine_setting.h"
#include "log/vtlog.h"
#include "recovery/cluster_control.h"
#include "recovery/cluster_probe.h"
#include "recovery/end_position.h"
#include "recovery/gucs.h"
#include "recovery/pg_hba.h"
#include "recovery/read_replica_conn.h"
#include "recovery/recovery_config.h"
#include "recovery/recovery_records.h"
#include "recovery/restore_display.h"
#include "recovery/restore_point_checks.h"
#include "recovery/restore_point_reached.h"
#include "recovery/restore_progress.h"
#include "recovery/step_round.h"
#include "recovery/stored_config.h"
#include "recovery/vt_segment_configuration.h"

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

// `record_start` records the restore as in progress; it is called once the
// checks are done, before anything is changed.
using RecordStart = std::function<Error()>;

// The engine's configuration file of every instance and, for a full
// restore, that every data directory is empty, in one round: a missing file
// is the error; the data directories' result waits for its turn.
Result<std::optional<cluster::RemoteOutput>> CheckConfigAndDataDirs(bool full) {
  if (!full) {
    if (Error err = pgbackrest::ConfigExistsOnCluster()) return err;
    return std::optional<cluster::RemoteOutput>();
  }
  vtlog::Verbose("Checking for pgbackrest conf files");
  vtlog::Verbose("Checking if data directory is empty");
  std::vector<cluster::RemoteOutput> round =
      RunStepsOnAllInstances({pgbackrest::ConfigExistsCommand, pgbackrest::DataDirIsEmptyCommand});
  std::vector<cluster::ShellCommand> failed;
  for (size_t k = 0; k < round[0].FailedCommands.size(); ++k) failed.push_back(round[0].FailedCommand(k));
  if (Error err = pgbackrest::ConfigCheckError(failed)) return err;
  return std::optional<cluster::RemoteOutput>(round[1]);
}

// `data_dirs` is the round that checked the data directories, if one did.
Error FullOrIncrementalRestore(const std::string& restore_type, const RestoreOptions& options,
                               const RestorePointMetadataFile& target, const RecordStart& record_start,
                               const std::optional<cluster::RemoteOutput>& data_dirs) {
  if (restore_type == kRestoreFull) {
    if (Error err = data_dirs ? pgbackrest::DataDirCheckError(*data_dirs) : pgbackrest::ValidateDataDirIsEmpty()) {
      return Errorf(
          "%w: Cannot run full restore if data directories are not empty. Either run "
          "incremental restore or delete the existing directories before running full "
          "restore.",
          err);
    }
  }
  Result<EngineOptions> engine_options =
      ValidateAndMapFlags(restore_type, options, [] { return GetConfiguredParam("repo1-type"); });
  if (!engine_options.ok()) return engine_options.error();
  if (Error err = record_start()) return err;
  // A restored postgresql.conf carries no read replica settings.
  if (Sys().PathExists(ReadReplicaMarkerPath())) Sys().RemoveFile(ReadReplicaMarkerPath());

  // Planned once the coordinator is restored: its files decide the edits.
  std::optional<GUCEditRound> settings;
  AddressTable addresses;  // of the hosts whose instances have their access rules
  auto start = [&](const std::set<int>& contents) -> Error {
    if (!settings) {
      // The engine writes the target name into the recovery settings without
      // escaping it in some builds, and a name with a quote then stops the
      // server from starting: write it again as the server reads it.
      settings.emplace();
      settings->Add(SetRecoveryTargetName(target.RestorePointName, RecoveryTargetComment(options)));
      settings->Add(ReplacePortsInPGConfig());
      settings->Add(DisableWalArchiving());
      settings->Add(DisableSyncReplication());
    }
    if (Error err = settings->Apply(&contents)) return err;
    if (Error err = ReplacePgHbaConfFilesOn(contents, addresses)) return err;
    return StartInstancesNoWait(contents);
  };
  ScopedRestoreDisplay display(target, restore_type == kRestoreFull);
  auto on_phase = [&](int content, InstancePhase phase) {
    if (phase == InstancePhase::kReplaying) CurrentRestoreDisplay()->NoteStarted({content});
    if (options.OnPhase) options.OnPhase(content, phase);
  };
  // The segments wait for the coordinator's restore (which holds the catalog
  // alone and ends first as a rule): the settings edits of every instance
  // are decided on its restored files, and every segment's access rules name
  // its host's addresses.
  InstancePipeline pipeline(setup::VTDBCluster().ContentIDs, {-1}, start, on_phase);
  Duration interval = options.ClusterWalReplayPollFrequency;
  Error failure =
      DoPgBackrestRestore(*engine_options, target, options.SkipHolesCheck, options.CheckStateFrequency, &pipeline);
  // Read from every restored instance.
  if (!failure) failure = GenerateVTSegmentConfigUserFile();
  if (!failure) {
    vtlog::Debug("vt_segment_configuration_file created at %s", GetVTSegmentConfigurationFile());
    // (it stops the cluster itself when it fails)
    failure = ReplayToRestorePoint(target, interval, true);
    if (!failure) pipeline.Reached();
    return failure;
  }
  // The instances started so far replay on their own: a failed restore
  // leaves none running.
  if (pipeline.Started().empty()) return failure;
  if (Error stop = StopInstancesAndWait(pipeline.Started(), interval)) {
    return Errorf("%w. Error also occurred while stopping the segments: %s", failure, stop.Message());
  }
  return failure;
}

// Moves the paused hot standby's pause point on and waits until every
// instance has paused there.
Error MoveReadReplicaTo(const RestorePointMetadataFile& target, const RestoreOptions& options) {
  // An interrupted run may have left instances paused at the target
  // already: resuming them would replay past it to the end of the archive.
  Result<PausedInstances> paused = GetPausedInstances(target);
  if (!paused.ok()) {
    return Error::Wrap("could not determine restore point status", paused.error());
  }
  if (!paused->AtOrPastTarget.empty() && !paused->BeforeTarget.empty()) {
    return Error::New(
        Sprintf("segments %v are paused at restore point %s and segments %v before it; resuming replay "
                "would take the former past it: resume WAL replay on the latter alone "
                "(pg_wal_replay_resume()) and run the restore again",
                ContentTexts(paused->AtOrPastTarget), target.RestorePointName, ContentTexts(paused->BeforeTarget)));
  }
  if (Error err = ApplyGUCEdits(SetRestorePointToPauseOn(target.RestorePointName))) {
    return Error::Wrap("could not set restore point for read replica to pause on", err);
  }
  if (Error err = Reload()) return err;
  if (paused->AtOrPastTarget.empty()) {
    if (Error err = ResumeWalReplay()) return err;
  } else {
    vtlog::Info("Segments %v are already paused at the restore point; WAL replay is not resumed",
                ContentTexts(paused->AtOrPastTarget));
  }
  if (Error err = WaitForRestorePointLoop(target, options.ClusterWalReplayPollFrequency)) {
    return Error::Wrap("error occurred while waiting for restore point to be replayed", err);
  }
  if (Error err = ApplyGUCEdits(SetSuccessfulRestorePointSnapshot(target.RestorePointName))) {
    return Error::Wrap("could not set restore point snapshot", err);
  }
  if (Error err = Reload()) return Error::Wrap("could not reload postgresql.conf", err);
  return {};
}

// Continuous restore; `reached` tells that the target was reached already
// and nothing was changed.
Error ContinuousRestore(const RestoreOptions& options, bool read_replica, const RestorePointMetadataFile& target,
                        const RecordStart& record_start, bool& reached) {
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
  if (read_replica && !IsPostgresRunning(setup::VTDBCluster().GetDirForContent(-1))) {
    return Error::New(
        "recovery cluster is down with Read Replica mode enabled and needs to be started up with vtstart");
  }
  if (Error err = record_start()) return err;
  if (!VTSegmentConfigurationFileExists()) {
    if (Error err = GenerateVTSegmentConfigUserFile()) return err;
  }
  if (read_replica) return MoveReadReplicaTo(target, options);
  if (Error err = ApplyGUCEdits(SetRecoveryTargetParameters(
          target.RestorePointName, restore_point::GetSegmentTimelineIdMap(target), RecoveryTargetComment(options)))) {
    return err;
  }
  return ReplayToRestorePoint(target, options.ClusterWalReplayPollFrequency);
}

// A restore that did not finish may have left the instances at different
// restore points. A full or incremental restore lays every instance out
// again; a continuous one only moves the instances forward, so it must not
// start from a cluster a full or incremental restore left half done, nor aim
// before the point an unfinished continuous restore may have reached. True
// when this restore starts an unfinished one over.
Result<bool> CheckUnfinishedRestore(const std::string& restore_type, const std::string& target_name) {
  Result<std::optional<RestoreInProgress>> unfinished = GetRestoreInProgress();
  if (!unfinished.ok()) return unfinished.error();
  if (!*unfinished) return false;
  const RestoreInProgress& earlier = **unfinished;
  if (restore_type == kRestoreContinuous && earlier.Type != kRestoreContinuous) {
    return Error::New(
        Sprintf("%s: run an incremental restore (or a full restore into empty data directories) "
                "before a continuous restore",
                UnfinishedRestoreText(earlier)));
  }
  if (restore_type == kRestoreContinuous && ValidateRestorePoint(target_name, earlier.RestorePoint)) {
    return Error::New(Sprintf("%s: run a continuous restore to %s or a later restore point",
                              UnfinishedRestoreText(earlier), earlier.RestorePoint));
  }
  vtlog::Warn("%s; this restore starts over", UnfinishedRestoreText(earlier));
  return true;
}

}  // namespace

Error DoRestore(const std::string& restore_type, const RestoreOptions& options) {
  vtlog::Info("Restoring database cluster");
  const std::string start = FormatLocalTime(Sys().Now(), kTimestampLayout);
  const bool continuous = restore_type == kRestoreContinuous;

  if (!StoredRecoveryClusterConfigExists()) {
    return Error::New("configure restore command needs to be run first");
  }
  // Held until the restore ends; its clean-up takes it again.
  Result<std::unique_ptr<RecoveryLock>> lock = RecoveryLock::Acquire();
  if (!lock.ok()) return lock.error();
  if (IsRestoreError()) {
    vtlog::Debug("removing restore error state file %s generated from last failed restore", GetRestoreErrorFilePath());
    if (Error err = Sys().RemoveFile(GetRestoreErrorFilePath())) {
      return Error::Wrap("unable to remove restore error state file", err);
    }
  }
  Result<bool> stashed = IsVtinitsystemBasedCluster();
  if (!stashed.ok()) return stashed.error();
  Result<RecoveryClusterEntry> entry = EnterRecoveryCluster();
  if (!entry.ok()) return entry.error();
  if (*stashed && restore_type == kRestoreFull) {
    return Error::New(
        "full restore is not supported if using an existing cluster. Please run an incremental restore instead");
  }
  Result<std::optional<cluster::RemoteOutput>> data_dirs = CheckConfigAndDataDirs(restore_type == kRestoreFull);
  if (!data_dirs.ok()) return data_dirs.error();

  const bool read_replica = entry->ReadReplica;
  if (!(continuous && read_replica) && IsPostgresRunning(entry->CoordinatorDir)) {
    return Error::New(Sprintf("%s:\n%s\nexport PGPORT=%d",
                              "cannot run restore when the cluster is up.\nPlease export the following variables, stop "
                              "the cluster using 'vtstop -a' and then re-run the restore command",
                              ExportCoordinatorDataDirString(entry->CoordinatorDir), entry->CoordinatorPort));
  }
  // A time stands for the name of the restore point it picks from here on.
  RestoreOptions named = options;
  if (!options.RestorePointBefore.empty()) {
    Result<std::string> chosen = ChooseRestorePointAtOrBefore(options.RestorePointBefore);
    if (!chosen.ok()) return chosen.error();
    named.RestorePoint = *chosen;
  }
  Result<RestorePointMetadataFile> target = GetRestorePointDetails(named.RestorePoint);
  if (!target.ok()) return target.error();
  Result<bool> starts_over = CheckUnfinishedRestore(restore_type, target->RestorePointName);
  if (!starts_over.ok()) return starts_over.error();
  // The engine restores of a killed run may still write on other hosts.
  if (*starts_over && !continuous) {
    if (Error err = pgbackrest::StopRestoreProcesses()) return err;
    // Those restores may have written into the directories since.
    data_dirs->reset();
  }

  const RecordStart record_start = [&] {
    return RecordRestoreInProgress({0, restore_type, target->BackupLabel, target->RestorePointName, start});
  };
  if (continuous) {
    bool reached = false;
    if (Error err = ContinuousRestore(named, read_replica, *target, record_start, reached)) return err;
    // (a run killed just after recording its success left its record)
    if (reached) return ClearRestoreInProgress();
  } else if (Error err = FullOrIncrementalRestore(restore_type, named, *target, record_start, *data_dirs)) {
    return err;
  }
  // (servers stopped in recovery were checked as they stopped)
  if (continuous && read_replica) {
    if (Error err = CheckRecoveryEndedAt(*target, RecoveryEnd::kPausedReplica)) return err;
  }
  if (Error err = UpdateLastSuccessfulRestore(restore_type, target->BackupLabel, target->RestorePointName, start,
                                              FormatLocalTime(Sys().Now(), kTimestampLayout))) {
    return err;
  }
  return ClearRestoreInProgress();
}

Error DoPgBackrestRestore(const EngineOptions& engine_options, const restore_point::RestorePointMetadataFile& target,
                          bool skip_holes_check, Duration check_interval, InstancePipeline* pipeline) {
  if (!skip_holes_check) {
    Result<std::string> implicit = catalog::GetImplicitBackupRestorePoint(target.BackupLabel);
    if (!implicit.ok()) return implicit.error();
    if (Error err = CheckRecoveryTargetReachable(*implicit, target)) return err;
  }

  pgbackrest::AsyncRun run = pgbackrest::RestoreAllSegments(
      target.BackupLabel, target.RestorePointName, restore_point::GetSegmentTimelineIdMap(target), engine_options);
  std::function<Error()> advance;
  if (pipeline) advance = [&] { return pipeline->Advance(*run.Commands); };
  if (Error err = WriteState(*run.Commands, *run.Errors, check_interval, stdout, advance)) {
    if (!pipeline || !pipeline->StartFailed()) {
      vtlog::Verbose(setup::FormatPgbackrestClusterErrorFromCommands("Could not perform restore", "restore",
                                                                     EndedCommands(*run.Commands)));
    }
    return err;
  }

  std::optional<cluster::RemoteOutput> output = run.Results->Take();
  // No output: running the list failed unexpectedly, and the error slot
  // (not taken when the progress saw every instance end) says how.
  if (!output) return run.Errors->Take();
  // (a failed instance keeps the others from moving on)
  Error moved_on = pipeline ? pipeline->Advance(output->Commands) : Error();
  if (Error err = pgbackrest::ReportFailedEngineRun(
          *output, {Sprintf("Could not restore backup label %s", target.BackupLabel), "restore", true},
          "restore command failed on one or several segments")) {
    return err;
  }
  return moved_on;
}

void Cleanup() {
  // Another restore, read-replica or promote started since this run ended:
  // its state files and processes are its own.
  Result<std::unique_ptr<RecoveryLock>> lock = RecoveryLock::Acquire();
  if (!lock.ok() && lock.error().Is(ErrorKind::kAlreadyExists)) {
    vtlog::Warn("Skipping the clean-up of the failed restore: %s", lock.error().Message());
    return;
  }
  if (Error err = CreateRestoreErrorStateFile()) {
    vtlog::Error("%s: unable to write restore error state file: %s", kCleanupError, err);
  }
  // A run that failed before the recovery cluster was known started nothing.
  if (!setup::VTDBVersion().VersionString.empty() && !setup::VTDBCluster().ContentIDs.empty()) {
    if (Error err = pgbackrest::StopRestoreProcesses()) {
      vtlog::Error("%s: could not kill pgbackrest restore processes: %s", kCleanupError, err);
    }
  }
}

}  // namespace savr::recovery
