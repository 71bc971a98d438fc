/*
 * Switches Read Replica mode of the recovery cluster on and off by editing server settings and one
 * marker file. Both commands pass the same gate, which hands back the recovery lock; the caller
 * keeps it in a local variable, so it is held until the command returns. The restore point name
 * moves between two settings: enabling reads it from recovery_target_name and stores it as the
 * pause point, disabling reads it from vt_pause_on_restore_point_replay and makes it the recovery
 * target again. In both directions the marker changes only after the settings were applied.
 */
#include "recovery/read_replica.h"

#include <memory>
#include <string>

#include "cluster/setup.h"
#include "common/format.h"
#include "common/system.h"
#include "home/state_files.h"
#include "log/vtlog.h"
#include "recovery/cluster_probe.h"
#include "recovery/gucs.h"
#include "recovery/recovery_records.h"
#include "recovery/stored_config.h"
#include "recovery/vt_segment_configuration.h"

namespace savr::recovery {
namespace {

constexpr char kEnabledComment[] = "Enabled by savr; read replica mode requested";
constexpr char kRecoveryTargetComment[] = "modified by read-replica";

// An empty text counts as blank too, because the search finds no character in it.
bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

// The refusals both commands share, in the order they are tested; on
// success the recovery cluster is the current cluster and its lock is held.
Result<std::unique_ptr<RecoveryLock>> SetUpReadReplicaCommand() {
  // Has to run first: it stores the current version, which the next test reads.
  if (Error err = ConfigureVTDBVersionForRestore()) return err;
  if (setup::VTDBVersion().Before("7")) return Error::New("Read Replica mode is not supported for VTDB 6");
  if (!StoredRecoveryClusterConfigExists()) return Error::New("configure restore command needs to be run first");
  // The restore record and the promotion state are read only once the lock is held, so another
  // command that takes the same lock cannot make the answers stale. Each early return below
  // destroys the lock object and so releases it.
  Result<std::unique_ptr<RecoveryLock>> lock = RecoveryLock::Acquire();
  if (!lock.ok()) return lock.error();
  if (Error err = RefuseUnfinishedRestore("read-replica")) return err;
  Result<RecoveryClusterEntry> entry = EnterRecoveryCluster();
  if (!entry.ok()) return entry.error();
  // Its instances may be promoted already, or restarting to promote.
  if (IsPromotionUnderWay()) {
    return Error::New("a promotion of the recovery cluster was interrupted; run savr promote again to finish it");
  }
  if (!ClusterIsInRecovery()) return Error::New("recovery cluster does not exist or has been promoted");
  return lock;
}

void LogFollowUpInstructions(const std::string& first_line) {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  vtlog::Info("%s", first_line);
  vtlog::Info("Make sure to export the following variables first:");
  vtlog::Info("  %s", ExportCoordinatorDataDirString(cluster.GetDirForContent(-1)));
  vtlog::Info("  export PGPORT=%d", cluster.GetPortForContent(-1));
}

// The setting's value as the server reads it; absent or blank is an error
// with the caller's words.
Result<std::string> ReadRestorePointSetting(const std::string& file, const std::string& name,
                                            const std::string& not_found, const std::string& invalid) {
  Result<GUCValue> value = GetGUCFromFile(file, name);
  if (!value.ok()) return value.error();
  // Two outcomes are kept apart: an empty raw value is reported as not found, while a setting that
  // is there but holds nothing except blanks once unquoted is reported as invalid.
  if (value->Raw.empty()) return Error::New(not_found);
  if (IsBlank(value->Unquoted)) return Error::New(invalid);
  return value->Unquoted;
}

}  // namespace

Error DoEnableReadReplica() {
  Result<std::unique_ptr<RecoveryLock>> lock = SetUpReadReplicaCommand();
  if (!lock.ok()) return lock.error();
  // Must stay ahead of the read of recovery_target_name: an earlier enable disabled the recovery
  // target parameters, so on a second run the name may no longer be there to read.
  if (IsReadReplicaEnabled()) {
    vtlog::Info("Read Replica mode is already enabled.");
    LogFollowUpInstructions(
        "If the recovery cluster is not up, you can run vtstart to start the recovery cluster in Read Replica mode.");
    return {};
  }
  Result<std::string> recovery_file = GetPGRecoveryConfigFilename();
  if (!recovery_file.ok()) return recovery_file.error();
  Result<std::string> restore_point = ReadRestorePointSetting(*recovery_file, "recovery_target_name",
                                                              "could not find recovery_target_name read replica GUC",
                                                              "found invalid recovery_target_name recovery GUC value");
  if (!restore_point.ok()) return restore_point.error();

  GUCEditRound settings;
  settings.Add(UpdateGUC("hot_standby", "'on'", kEnabledComment, false),
               "could not enable hot_standby for read replica");
  settings.Add(UpdateGUC("default_transaction_isolation", "'repeatable read'", kEnabledComment, false),
               "could not set default_transaction_isolation GUC for read replica");
  settings.Add(SetVtSegmentConfigurationFileGuc(), "could not set vt_segment_configuration_file GUC for read replica");
  // The name read above is handed on before this round disables the recovery target parameters. It
  // lives on in the pause setting, from which DoDisableReadReplica takes it back.
  settings.Add(SetRestorePointToPauseOn(*restore_point));
  settings.Add(SetSuccessfulRestorePointSnapshot(*restore_point));
  settings.Add(DisableRecoveryTargetParameters(kRecoveryTargetComment));
  if (Error err = settings.Apply()) return err;
  // A segment configuration file that exists already is kept as it stands.
  if (!VTSegmentConfigurationFileExists()) {
    if (Error err = GenerateVTSegmentConfigUserFile()) return err;
  }
  // Written after everything that can fail: an error above leaves no new marker, so the next run
  // does not stop at the "already enabled" return.
  if (Error err = WriteStateFile(ReadReplicaMarkerPath(), "")) return err;
  vtlog::Info("Read Replica mode has been enabled.");
  LogFollowUpInstructions("You can now run vtstart to start the recovery cluster in Read Replica mode.");
  return {};
}

Error DoDisableReadReplica() {
  Result<std::unique_ptr<RecoveryLock>> lock = SetUpReadReplicaCommand();
  if (!lock.ok()) return lock.error();
  // Tested before the marker, so a running coordinator is refused even when the mode is already
  // disabled.
  if (IsPostgresRunning(setup::VTDBCluster().GetDirForContent(-1))) {
    return Error::New("recovery cluster must be stopped with vtstop before disabling Read Replica mode");
  }
  if (!IsReadReplicaEnabled()) {
    vtlog::Info("Read Replica mode is already disabled");
    return {};
  }
  Result<std::string> restore_point =
      ReadRestorePointSetting("postgresql.conf", "vt_pause_on_restore_point_replay",
                              "could not find vt_pause_on_restore_point_replay read replica GUC",
                              "found invalid vt_pause_on_restore_point_replay read replica GUC value");
  if (!restore_point.ok()) return restore_point.error();
  GUCEditRound settings;
  settings.Add(SetRecoveryTargetName(
      *restore_point, Sprintf("recovery_target_name set as %s by savr read-replica disable command", *restore_point)));
  settings.Add(DisableReadReplicaGUCs());
  if (Error err = settings.Apply()) return err;
  // Removed last: if an edit fails, the mode still counts as enabled, and a repeated disable gets
  // past the marker test above.
  return Sys().RemoveFile(ReadReplicaMarkerPath());
}

}  // namespace savr::recovery
