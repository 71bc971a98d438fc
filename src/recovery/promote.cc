#include "recovery/promote.h"

#include <functional>
#include <memory>
#include <string>

#include "cluster/dbconn.h"
#include "cluster/report.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "common/quote.h"
#include "log/vtlog.h"
#include "home/directories.h"
#include "recovery/cluster_control.h"
#include "recovery/gucs.h"
#include "recovery/read_replica_conn.h"
#include "recovery/recovery_run.h"
#include "recovery/recovery_files.h"
#include "recovery/recovery_state.h"
#include "recovery/restore_state.h"
#include "recovery/stored_config.h"
#include "recovery/vt_segment_configuration.h"

namespace savr::recovery {
namespace {

Error Wrapped(const char* format, const Error& cause) { return Error::WithCause(Sprintf(format, cause), cause); }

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
  if (output.NumErrors == 0) return {};
  vtlog::Verbose(
      setup::FormatClusterErrorFromOutput("Could not restore stashed configuration files to the cluster", "promote", output));
  return Error::New("could not restore stashed configuration files on one or several segments");
}

Error UpdateVtSegmentConfiguration(bool stash_exists, bool read_replica, const RecoveryClusterConfig& config,
                                   Duration poll_interval) {
  auto update = [&]() -> Error {
    if (!read_replica) {
      // Every instance replays to its restore point and promotes itself. The
      // wait for that comes before the readiness wait: a server that ends
      // in recovery is found there, and hot standbys accept connections
      // before they are promoted.
      if (Error err = StartClusterNoWait()) return err;
      if (Error err = WaitClusterToLeaveRecovery(poll_interval)) return err;
      if (Error err = IsClusterReadyLoop(poll_interval)) return err;
    }
    Error err = stash_exists ? RestoreVtSegConfigTableFromFile(config) : UpdateVtSegConfigTable(config);
    if (err) return Wrapped("unable to update segment configuration: %w", err);
    return {};
  };
  Error failure = update();
  if (read_replica) return failure;
  Error stop = WaitClusterToShutdown(poll_interval, true, kShutDown);
  if (!stop) return failure;
  if (!failure) return stop;
  return Error::WithCause(
      Sprintf("%s. Error also occurred while stopping the segments: %s", failure.Message(), stop.Message()), failure);
}

Error DoPromote(const PromoteOptions& options) {
  vtlog::Info("Promoting recovery cluster");
  if (!StoredRecoveryClusterConfigExists()) return Error::New("configure restore and restore needs to be run first");
  if (IsRestoreError()) return Error::New("last restore must be successful");
  Result<std::unique_ptr<RecoveryLock>> lock = RecoveryLock::Acquire();
  if (!lock.ok()) return lock.error();
  if (Error err = RefuseUnfinishedRestore("promote")) return err;
  Result<bool> stash_empty = IsDirEmpty(GetRecoveryConfigStashDir());
  if (!stash_empty.ok()) return stash_empty.error();
  if (Error err = ConfigureVTDBVersionForRestore()) return err;
  Result<RecoveryClusterConfig> config = ConfigureFromStoredRecoveryClusterConfig();
  if (!config.ok()) return config.error();

  const cluster::Cluster& cluster = setup::VTDBCluster();
  const std::string coordinator_dir = cluster.GetDirForContent(-1);
  const int coordinator_port = cluster.GetPortForContent(-1);
  bool read_replica = IsReadReplicaIsEnabled();
  if (!read_replica && IsPostgresRunning(coordinator_dir)) {
    return Error::New(
        "cannot run promote when the cluster is up. Please make sure the cluster is shut down before running "
        "`promote`");
  }

  if (*stash_empty) {
    if (Error err = ReplacePortsInPGConfig()) return err;
    if (Error err = DisableWalArchiving()) return err;
  } else {
    vtlog::Info(
        "Found stashed cluster configuration files from `configure restore --use-existing-cluster`. Restoring them "
        "before promotion.");
    if (Error err = RestoreStashedClusterConfigFiles()) {
      return Wrapped("could not restore stashed cluster configuration files: %w", err);
    }
  }
  if (Error err = DisableSyncReplication()) return err;
  if (!VTSegmentConfigurationFileExists()) {
    if (Error err = GenerateVTSegmentConfigUserFile()) return err;
  }
  if (read_replica) {
    if (Error err = PromoteCluster()) return err;
    if (Error err = ResumeWalReplay()) return err;
    if (Error err = IsClusterPromotedLoop(options.ClusterStatusPollFrequency)) return err;
  } else {
    if (Error err = SetRecoveryTargetActionPromote("Updated by savr promote")) return err;
  }
  if (Error err = UpdateVtSegmentConfiguration(!*stash_empty, read_replica, *config, options.ClusterStatusPollFrequency)) {
    return err;
  }
  if (read_replica) {
    if (Error err = DisableReadReplicaGUCs()) return err;
    if (Error err = Reload()) return err;
  }

  vtlog::Info("Cluster has been successfully promoted.");
  if (!read_replica) vtlog::Info("You can now run vtstart to start the cluster.");
  vtlog::Info("Export the following variables:");
  vtlog::Info("  %s", ExportCoordinatorDataDirString(coordinator_dir));
  vtlog::Info("  export PGPORT=%d", coordinator_port);
  return {};
}

}  // namespace savr::recovery
