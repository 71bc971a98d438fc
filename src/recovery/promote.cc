#include "recovery/promote.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalog/listing_text.h"
#include "cluster/dbconn.h"
#include "cluster/report.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "common/quote.h"
#include "common/system.h"
#include "common/text.h"
#include "home/directories.h"
#include "home/state_files.h"
#include "log/vtlog.h"
#include "recovery/cluster_control.h"
#include "recovery/cluster_probe.h"
#include "recovery/end_position.h"
#include "recovery/gucs.h"
#include "recovery/recovery_records.h"
#include "recovery/restore_point_reached.h"
#include "recovery/stored_config.h"
#include "recovery/vt_segment_configuration.h"
#include "restore_point/metadata_repository.h"

namespace savr::recovery {
namespace {

// Runs the statements in order on one utility-mode connection to the
// coordinator as the recovery cluster's user; the first failure is returned
// unchanged. The catalog changes run in one transaction: a statement that
// fails half-way must not leave the catalog without its rows.
Error RunCatalogStatements(const RecoveryClusterConfig& config,
                           const std::function<Error(dbconn::DBConn& conn)>& change_rows) {
  vtlog::Debug("Updating vt_segment_configuration table");
  dbconn::DBConn conn =
      dbconn::NewDBConn("postgres", config.PgUser, "localhost", setup::VTDBCluster().GetPortForContent(-1));
  if (Error err = conn.Connect(1, {true})) return err;
  for (const char* statement : {"SET application_name TO 'savr';", "SET allow_system_table_mods=true;", "BEGIN;"}) {
    if (Error err = conn.Exec(statement)) return err;
  }
  if (Error err = change_rows(conn)) return err;
  return conn.Exec("COMMIT;");
}

}  // namespace

Error UpdateVtSegConfigTable(const RecoveryClusterConfig& config) {
  return RunCatalogStatements(config, [](dbconn::DBConn& conn) -> Error {
    vtlog::Debug("Deleting mirror entries from table");
    if (Error err = conn.Exec("DELETE FROM vt_segment_configuration WHERE role = 'm';")) return err;
    for (const cluster::SegConfig& instance : setup::VTDBCluster().Segments) {
      // Directories and host names are bound, never pasted into the text.
      dbconn::Sql update(Sprintf("UPDATE vt_segment_configuration SET port=%d, datadir=$1, hostname=$2, address=$2, "
                                 "mode='n', role='p', preferred_role='p' WHERE content=%d;",
                                 instance.Port, instance.ContentID),
                         {instance.DataDir, instance.Hostname});
      if (Error err = conn.Exec(update)) return err;
    }
    return {};
  });
}

Error RestoreVtSegConfigTableFromFile(const RecoveryClusterConfig& config) {
  return RunCatalogStatements(config, [](dbconn::DBConn& conn) -> Error {
    if (Error err = conn.Exec("DELETE FROM vt_segment_configuration;")) return err;
    vtlog::Info("Restoring VTDB segment configuration from vt_segment_configuration file");
    // COPY takes no parameters: the path goes in as a literal.
    return conn.Exec(
        Sprintf("COPY vt_segment_configuration FROM %s DELIMITER ' ';", SqlLiteral(GetVTSegmentConfigurationFile())));
  });
}

Error RestoreStashedClusterConfigFiles() {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  std::string stash = GetRecoveryConfigStashDir();
  cluster::RemoteOutput output = cluster.GenerateAndExecuteCommand(
      Sprintf("Restoring cluster configuration files in %s and primary segments", CoordinatorLabel()),
      cluster::ScopeIncludeCoordinator, [&](int content) {
        std::string dir = cluster.GetDirForContent(content);
        return Sprintf("cp %s  %s &&\ncp %s  %s ;", ShellWord(Sprintf("%s/postgresql%d.conf", stash, content)),
                       ShellWord(dir + "/postgresql.conf"), ShellWord(Sprintf("%s/pg_hba%d.conf", stash, content)),
                       ShellWord(dir + "/pg_hba.conf"));
      });
  return setup::ReportFailedRun(output, {"Could not restore stashed configuration files to the cluster", "promote"},
                                "could not restore stashed configuration files on one or several segments");
}

Error UpdateVtSegmentConfiguration(bool stash_exists, bool read_replica, const RecoveryClusterConfig& config,
                                   const restore_point::RestorePointMetadataFile& target, Duration poll_interval) {
  auto update = [&]() -> Error {
    // Every instance replays to its recovery target and promotes itself.
    // The wait for that comes before the readiness wait: a server that ends
    // in recovery is found there, and hot standbys accept connections
    // before they are promoted. Every instance is waited for, not only the
    // coordinator.
    if (Error err = StartClusterNoWait()) return err;
    Result<ControlFiles> promoted = WaitClusterToLeaveRecovery(poll_interval);
    if (!promoted.ok()) return promoted.error();
    if (Error err = IsClusterReadyLoop(poll_interval)) return err;
    if (Error err = CheckRecoveryEndedAt(target, RecoveryEnd::kPromoted, *promoted)) return err;
    Error err = stash_exists ? RestoreVtSegConfigTableFromFile(config) : UpdateVtSegConfigTable(config);
    if (err) return Error::Wrap("unable to update segment configuration", err);
    return {};
  };
  Error failure = update();
  if (read_replica) return failure;
  Error stop = WaitClusterToShutdown(poll_interval, true, kShutDown);
  if (!stop) return failure;
  if (!failure) return stop;
  return Errorf("%w. Error also occurred while stopping the segments: %s", failure, stop.Message());
}

namespace {

// The point the running replica is paused at.
Result<std::string> PausedRestorePoint() {
  Result<GUCValue> pause = GetGUCFromFile("postgresql.conf", "vt_pause_on_restore_point_replay");
  if (!pause.ok()) return pause.error();
  if (TrimSpace(pause->Unquoted).empty()) {
    return Error::New(
        "Read Replica mode names no restore point to promote at: vt_pause_on_restore_point_replay is not set");
  }
  return pause->Unquoted;
}

// A stopped cluster promotes at its recovery target; without one it would
// replay to the end of the archive, or wait for WAL forever.
Result<std::string> TargetRestorePoint() {
  Result<std::string> file = GetPGRecoveryConfigFilename();
  if (!file.ok()) return file.error();
  Result<std::map<int, GUCValue>> targets = GetGUCOnEveryInstance(*file, "recovery_target_name");
  if (!targets.ok()) return targets.error();
  std::string name;
  for (const auto& [content, target] : *targets) {
    if (TrimSpace(target.Unquoted).empty() || (!name.empty() && target.Unquoted != name)) {
      return Error::New(
          Sprintf("the recovery settings of segment %d name no restore point to promote at, or another one than the "
                  "coordinator's; run a restore to a restore point before promoting",
                  content));
    }
    name = target.Unquoted;
  }
  return name;
}

Error RestoreStashedFiles() {
  if (Error err = RestoreStashedClusterConfigFiles()) {
    return Error::Wrap("could not restore stashed cluster configuration files", err);
  }
  return {};
}

// The replay position of every paused instance, which must lie at the
// restore point: the recovery target each instance is promoted at.
Result<ValuesByContent> PausePositions(const restore_point::RestorePointMetadataFile& target) {
  Result<std::vector<ReplayPosition>> rows = ReadReplayPositions();
  if (!rows.ok()) return rows.error();
  EndPositions ended;
  ValuesByContent positions;
  for (const ReplayPosition& row : *rows) {
    // A position of an instance that still replays is no place to stop.
    ended[row.ContentId] = row.Paused ? row.Lsn : "";
    positions[std::to_string(row.ContentId)] = row.Lsn;
  }
  if (Error err = CheckEndPositions(ended, target, EndRule::kBetweenRestorePointAndSwitch)) return err;
  return positions;
}

// PostgreSQL 15 removes recovery.signal as it ends recovery and only then
// asks the archive for the newest timeline and writes the new history file;
// a server stopped in between (a fast shutdown ends the restore command it
// runs) is left in an archive-recovery control state without its signal
// file, and would start into crash recovery: past the restore point, on the
// primary's timeline. A retried promotion puts the signal back first, so
// that such an instance replays to its target again and promotes there.
Error ReinstateInterruptedRecoveries() {
  if (!setup::VTDBVersion().AtLeast("7")) return {};  // recovery.conf is renamed after the history file is written
  const cluster::Cluster& cluster = setup::VTDBCluster();
  cluster::RemoteOutput output = cluster.GenerateAndExecuteCommand(
      "Checking that every instance still in recovery keeps recovery.signal", cluster::ScopeIncludeCoordinator,
      [&](int content) {
    return Sprintf(
        "set -o pipefail; source %s && cd %s || exit 1; [ -e recovery.signal ] && exit 0; "
        "state=$(LC_ALL=C pg_controldata . | sed -n 's/^Database cluster state: *//p') || exit 1; "
        "case \"$state\" in %s|'in archive recovery') touch recovery.signal && echo reinstated ;; esac",
        VantariPathScript(), ShellWord(cluster.GetDirForContent(content)), ShellWord(kShutDownInRecovery));
      });
  if (Error err = setup::ReportFailedRun(output, {"Could not check recovery.signal", "recovery.signal"},
                                         "could not check the recovery state of one or several segments")) {
    return err;
  }
  for (const cluster::ShellCommand& run : output.Commands) {
    if (TrimSpace(run.Stdout) != "reinstated") continue;
    vtlog::Info("Segment %d was stopped while it ended recovery; it replays to the restore point again", run.Content);
  }
  return {};
}

// What both flows of a promotion share: the recovery cluster entered, and
// the restore point an earlier, interrupted run began to promote at.
struct Promotion {
  RecoveryClusterEntry Entry;
  bool Stashed = false;  // configure restore stashed an existing cluster's own files
  Duration Interval{};
  bool Resumed = false;
  std::string PointName;
  restore_point::RestorePointMetadataFile Target;
};

// Where every instance is to end, settled before anything is changed: the
// resumed run's point, or the one the flow finds.
Error SettleTarget(Promotion& promotion, const std::function<Result<std::string>()>& find_point) {
  if (!promotion.Resumed) {
    Result<std::string> point = find_point();
    if (!point.ok()) return point.error();
    promotion.PointName = *point;
  }
  Result<restore_point::RestorePointMetadataFile> target =
      restore_point::GetRestorePointMetadata("", promotion.PointName);
  if (!target.ok()) {
    return Errorf("unable to read restore point %s: %w", promotion.PointName, target.error());
  }
  promotion.Target = *target;
  return {};
}

// The settings that make the copy a cluster of its own, into the round; a
// stash is put back at once.
Error AddStandaloneSettings(const Promotion& promotion, GUCEditRound& settings) {
  if (promotion.Resumed) {
    vtlog::Info("Finishing the promotion at restore point %s that an earlier run began", promotion.PointName);
  }
  if (!promotion.Stashed) {
    settings.Add(ReplacePortsInPGConfig());
    settings.Add(DisableWalArchiving());
  } else {
    vtlog::Info(
        "Found stashed cluster configuration files from `configure restore --use-existing-cluster`. Restoring them "
        "before promotion.");
    if (Error err = RestoreStashedFiles()) return err;
  }
  settings.Add(DisableSyncReplication());
  if (!VTSegmentConfigurationFileExists()) {
    if (Error err = GenerateVTSegmentConfigUserFile()) return err;
  }
  // Until the catalog is rewritten it names the primary cluster's instances:
  // a started cluster reads its instances from the file meanwhile, so that
  // nothing (vtstop included) reaches the primary's hosts.
  settings.Add(SetVtSegmentConfigurationFileGuc());
  return {};
}

// Applies the round, then names the promotion in the state file: every step
// after this one is repeated by a retry.
Error ApplyAndRecord(const Promotion& promotion, GUCEditRound& settings) {
  if (Error err = settings.Apply()) return err;
  if (promotion.Resumed) return {};
  return WriteStateFile(PromotionStatePath(), promotion.PointName);
}

Error Finish(const Promotion& promotion) {
  if (Error err = Sys().RemoveFile(PromotionStatePath())) return err;
  vtlog::Info("Cluster has been successfully promoted.");
  if (!promotion.Entry.ReadReplica) vtlog::Info("You can now run vtstart to start the cluster.");
  vtlog::Info("Export the following variables:");
  vtlog::Info("  %s", ExportCoordinatorDataDirString(promotion.Entry.CoordinatorDir));
  vtlog::Info("  export PGPORT=%d", promotion.Entry.CoordinatorPort);
  return {};
}

// In place: the running read replica ends recovery where it is paused and
// stays up.
Error PromoteReadReplica(Promotion& promotion, bool running) {
  if (!promotion.Resumed && !running) {
    return Error::New(
        "recovery cluster is down with Read Replica mode enabled and needs to be started up with vtstart");
  }
  if (Error err = SettleTarget(promotion, PausedRestorePoint)) return err;
  Result<ValuesByContent> pause_positions = ValuesByContent{};
  if (!promotion.Resumed) pause_positions = PausePositions(promotion.Target);
  if (!pause_positions.ok()) return pause_positions.error();

  GUCEditRound settings;
  if (Error err = AddStandaloneSettings(promotion, settings)) return err;
  // PostgreSQL 15 promotes a paused server only after replaying all the WAL
  // it can still fetch, and takes a recovery target only at start: each
  // instance is restarted to end recovery where it is paused. The targets
  // are written before the state file names the promotion.
  if (!promotion.Resumed) {
    settings.Add(SetRecoveryTargetLSNsToPromote(*pause_positions, "Updated by savr promote"));
  }
  if (Error err = ApplyAndRecord(promotion, settings)) return err;
  // Replay must not pause again on its way to the target.
  if (Error err = ApplyGUCEdits(DisableReadReplicaPauseGUCs())) return err;
  if (Error err = WaitClusterToShutdown(promotion.Interval, false, "")) return err;
  if (promotion.Resumed) {
    if (Error err = ReinstateInterruptedRecoveries()) return err;
  }
  if (Error err = UpdateVtSegmentConfiguration(promotion.Stashed, true, promotion.Entry.Config, promotion.Target,
                                               promotion.Interval)) {
    return err;
  }
  if (Error err = GUCEditRound().Add(DisableReadReplicaGUCs()).Then(ReloadFollowUp()).Apply()) return err;
  return Finish(promotion);
}

// From a stopped cluster: started to end recovery at its recovery target,
// and stopped again.
Error PromoteStoppedCluster(Promotion& promotion, bool running) {
  if (!promotion.Resumed && running) {
    return Error::New(
        "cannot run promote when the cluster is up. Please make sure the cluster is shut down before running "
        "`promote`");
  }
  if (Error err = SettleTarget(promotion, TargetRestorePoint)) return err;

  GUCEditRound settings;
  if (Error err = AddStandaloneSettings(promotion, settings)) return err;
  if (Error err = ApplyAndRecord(promotion, settings)) return err;
  if (Error err = ApplyGUCEdits(SetRecoveryTargetActionPromote("Updated by savr promote"))) return err;
  if (promotion.Resumed) {
    // The interrupted run may have left instances up.
    if (Error err = WaitClusterToShutdown(promotion.Interval, false, "")) return err;
    if (Error err = ReinstateInterruptedRecoveries()) return err;
  }
  if (Error err = UpdateVtSegmentConfiguration(promotion.Stashed, false, promotion.Entry.Config, promotion.Target,
                                               promotion.Interval)) {
    return err;
  }
  if (promotion.Stashed) {
    // The existing cluster's own files, exactly as they were stashed.
    if (Error err = RestoreStashedFiles()) return err;
  } else if (Error err = ApplyGUCEdits(ClearVtSegmentConfigurationFileGuc())) {
    return err;
  }
  return Finish(promotion);
}

}  // namespace

Error DoPromote(const PromoteOptions& options) {
  vtlog::Info("Promoting recovery cluster");
  if (!StoredRecoveryClusterConfigExists()) return Error::New("configure restore and restore needs to be run first");
  if (IsRestoreError()) return Error::New("last restore must be successful");
  Result<std::unique_ptr<RecoveryLock>> lock = RecoveryLock::Acquire();
  if (!lock.ok()) return lock.error();
  if (Error err = RefuseUnfinishedRestore("promote")) return err;
  Result<bool> stashed = IsVtinitsystemBasedCluster();
  if (!stashed.ok()) return stashed.error();
  Result<RecoveryClusterEntry> entry = EnterRecoveryCluster();
  if (!entry.ok()) return entry.error();

  Promotion promotion;
  promotion.Entry = *entry;
  promotion.Stashed = *stashed;
  promotion.Interval = options.ClusterStatusPollFrequency;
  bool running = IsPostgresRunning(entry->CoordinatorDir);
  if (Result<std::string> under_way = Sys().ReadFile(PromotionStatePath()); under_way.ok()) {
    promotion.Resumed = true;
    promotion.PointName = *under_way;
  }
  return entry->ReadReplica ? PromoteReadReplica(promotion, running) : PromoteStoppedCluster(promotion, running);
}

}  // namespace savr::recovery
