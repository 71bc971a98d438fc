#include "backup/backup.h"

#include <mutex>
#include <optional>
#include <set>

#include "backup/backup_progress.h"
#include "backup/failover.h"
#include "catalog/repo_listing.h"
#include "catalog/segment_repo.h"
#include "cluster/cleanup.h"
#include "cluster/dbconn.h"
#include "cluster/report.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "common/system.h"
#include "engine/pgbackrest.h"
#include "home/engine_setting.h"
#include "log/vtlog.h"
#include "restore_point/restore_point.h"
#include "restore_point/restore_point_name.h"
#include "restore_point/restore_point_state.h"

namespace savr::backup {
namespace {

constexpr const char* kCleanupError = "error occurred during cleanup backup";
constexpr const char* kStopBackupQuery =
    "SELECT CASE WHEN pg_is_in_backup = true THEN (select pg_stop_backup()) END FROM pg_is_in_backup();";

// What the failure clean-up must undo: the label of the backup started and
// the contents whose archive-push drop markers were removed.
struct RunToUndo {
  std::mutex mutex;
  std::optional<std::string> label;
  std::set<int> dropped_markers;
};

RunToUndo& Undo() {
  static RunToUndo undo;
  return undo;
}

}  // namespace

std::string GenerateImplicitRestorePointSuffix(const std::string& label) {
  Result<std::string> type = segment_repo::GetBackupType(label);
  return type.ok() && *type == "incr" ? "savr_incr_backup" : "savr_full_backup";
}

Error DoRestorePoint(const std::string& label, const std::string& suffix, Duration timeout, Duration retry) {
  if (Error err = restore_point::WaitLockFileCreation(timeout, retry)) return err;
  // Removed however creation ends, an abort included: a lock left behind
  // would make every later restore point skip and every backup wait.
  restore_point::LockFileRemover remover;
  std::string name = restore_point::MakeRestorePointName(Sys().Now(), suffix);
  return restore_point::CreateRestorePoint(label, name, timeout);
}

Result<dbconn::DBConn> GetDbConnUtilityMode(const std::string& database, const std::string& host, int port) {
  dbconn::DBConn conn = dbconn::NewDBConnFromEnvironment(database.empty() ? "postgres" : database);
  conn.Host = host;
  conn.Port = port;
  if (Error err = conn.Connect(1, {true})) return err;
  if (Error err = conn.Exec("SET application_name TO 'savr';")) return err;
  return conn;
}

Error StopBackupSessions(const std::string& host, int port) {
  Result<dbconn::DBConn> conn = GetDbConnUtilityMode("postgres", host, port);
  if (!conn.ok()) {
    return Error::WithCause(
        Sprintf("unable to connect to database in utility mode, segment port %d: %w", port, conn.error()),
        conn.error());
  }
  if (Error err = conn->Exec(kStopBackupQuery)) {
    return Error::WithCause(Sprintf("unable to run stop backup query, segment port %d: %w", port, err), err);
  }
  return {};
}

Error DoBackup(const BackupOptions& options) {
  vtlog::Info("Backing up database");
  Result<EngineOptions> engine_options = ValidateAndMapFlags(options, [] { return GetConfiguredParam("repo1-type"); });
  if (!engine_options.ok()) return engine_options.error();

  if (Error err = setup::ConfigureCluster(false)) return err;
  if (Error err = pgbackrest::ConfigExistsOnCluster()) return err;
  pgbackrest::DropMarkers removed = pgbackrest::RemoveArchivePushDropNotifications();
  {
    std::lock_guard<std::mutex> lock(Undo().mutex);
    Undo().dropped_markers = removed.Contents;
  }
  if (removed.Error) return removed.Error;

  dbconn::DBConn conn = dbconn::NewDBConnFromEnvironment("postgres");
  conn.MustConnect(1);
  if (Error err = conn.Exec("SET application_name TO 'savr';")) return err;
  std::string failover_query = ConfigHistoryQuery(setup::VTDBCluster(), setup::VTDBVersion());
  Result<int64_t> initial_failovers = GetQueryRowCount(conn, failover_query);
  if (!initial_failovers.ok()) return initial_failovers.error();
  if (Error err = catalog::ValidateLatestBackupDirOnRepo()) return err;

  const std::string engine_type = options.Type == "incremental" ? "incr" : options.Type;
  Result<std::string> label = pgbackrest::GetBackupLabel(engine_type);
  if (!label.ok()) return label.error();
  vtlog::Info("Backup label: %s", *label);
  {
    std::lock_guard<std::mutex> lock(Undo().mutex);
    Undo().label = *label;
  }

  pgbackrest::AsyncRun run = pgbackrest::BackupSegmentsAsync(engine_type, *label, *engine_options);
  Error progress = CheckAndSaveBackupProgress(BackupWatch{
      &conn, run.Commands.get(), *label, failover_query, *initial_failovers, run.Errors.get(),
      options.CheckStateFrequency});
  if (progress.Is(ErrorKind::kBackupState)) return progress;

  Error run_failure = run.Errors->Take();
  std::optional<cluster::RemoteOutput> output = run.Results->Take();
  if (run_failure) return run_failure;
  if (output && output->NumErrors > 0) {
    vtlog::Verbose(setup::FormatPgbackrestClusterErrorFromOutput("Could not perform backup", "backup", *output));
    return Error::New("backup command failed on one or several segments");
  }
  if (progress) return progress;

  if (Error err = catalog::ValidateLatestBackupDirOnRepo(*label)) return err;
  if (Error err = DoRestorePoint(*label, GenerateImplicitRestorePointSuffix(*label),
                                 options.CreateRestorePointTimeout, options.CreateRestorePointLockfileFrequency)) {
    return err;
  }
  std::lock_guard<std::mutex> lock(Undo().mutex);
  Undo().label.reset();
  return {};
}

void Cleanup() {
  std::optional<std::string> label;
  std::set<int> dropped_markers;
  {
    std::lock_guard<std::mutex> lock(Undo().mutex);
    label = Undo().label;
    dropped_markers = Undo().dropped_markers;
  }
  // A run that failed before the cluster was read started nothing on any host.
  if (!setup::VTDBCluster().ContentIDs.empty()) {
    if (Error err = cleanup::CleanUpSegmentProcesses("pgbackrest.*backup.*")) {
      vtlog::Error("%s: could not kill pgbackrest backup processes: %s", kCleanupError, err);
    }
    // Only a known version before 7 has exclusive backup sessions to stop.
    const dbconn::VTDBVersion& version = setup::VTDBVersion();
    if (version.SemVer != dbconn::SemanticVersion{} && version.Before("7")) {
      for (const cluster::SegConfig& segment : setup::VTDBCluster().Segments) {
        if (Error err = StopBackupSessions(segment.Hostname, segment.Port)) {
          vtlog::Error("%s: %s", kCleanupError, err);
        }
      }
    }
  }
  if (label) {
    if (Error err = pgbackrest::ExpireBackup(*label)) {
      vtlog::Error("%s: could not expire the failed backup with label %s: %s", kCleanupError, *label, err);
    }
  }
  if (!dropped_markers.empty()) {
    if (Error err = pgbackrest::RecreateArchivePushDropNotifications(dropped_markers)) {
      vtlog::Error("%s: %s", kCleanupError, err);
    }
  }
}

}  // namespace savr::backup
