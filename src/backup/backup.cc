#include "backup/backup.h"

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "backup/backup_progress.h"
#include "backup/backup_run.h"
#include "backup/backup_state.h"
#include "backup/failover.h"
#include "catalog/repo_listing.h"
#include "catalog/segment_repo.h"
#include "cluster/dbconn.h"
#include "cluster/report.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "common/system.h"
#include "engine/engine_failure.h"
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

// This process's run: the lock it holds and what it must undo if it fails.
// The record is saved with every change, so that the next backup can undo
// what a run killed before its clean-up left.
struct Run {
  std::mutex mutex;
  std::unique_ptr<BackupRunLock> lock;
  BackupRunRecord record;
};

Run& CurrentRun() {
  static Run run;
  return run;
}

Error RecordChange(const std::function<void(BackupRunRecord&)>& change) {
  std::lock_guard<std::mutex> hold(CurrentRun().mutex);
  change(CurrentRun().record);
  return CurrentRun().lock ? CurrentRun().lock->Save(CurrentRun().record) : Error{};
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
    return Errorf("unable to connect to database in utility mode, segment port %d: %w", port, conn.error());
  }
  if (Error err = conn->Exec(kStopBackupQuery)) {
    return Errorf("unable to run stop backup query, segment port %d: %w", port, err);
  }
  return {};
}

namespace {

// Undoes what a failed run left, each step logged and skipped on failure:
// stops the run's engine processes, removes its backup from every stanza
// and puts back the drop markers it removed. Returns what is still left.
BackupRunRecord UndoFailedRun(BackupRunRecord record) {
  if (!record.Label.empty()) {
    if (Error err = pgbackrest::StopBackupProcesses(record.Label)) {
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
    if (Error err = pgbackrest::RemoveFailedBackup(record.Label)) {
      vtlog::Error("%s: could not expire the failed backup with label %s: %s", kCleanupError, record.Label, err);
    } else {
      record.Label.clear();
    }
  }
  if (!record.DroppedMarkers.empty()) {
    if (Error err = pgbackrest::RecreateArchivePushDropNotifications(record.DroppedMarkers)) {
      vtlog::Error("%s: %s", kCleanupError, err);
    } else {
      record.DroppedMarkers.clear();
    }
  }
  return record;
}

// An earlier run was killed, or its clean-up failed: finish that clean-up
// before anything new is started.
Error FinishEarlierRun(BackupRunLock& lock, BackupRunRecord left) {
  vtlog::Warn("The backup%s of process %d did not finish its clean-up; finishing it before this backup",
              left.Label.empty() ? "" : " " + left.Label, left.Pid);
  // A state file still naming the earlier run's process would show the dead
  // run as running: it failed.
  if (IsBackupRunning()) {
    if (Error err = RemoveStateFiles()) return Error::Wrap("unable to write backup state", err);
    if (Error err = CreateErrorStateFile()) return Error::Wrap("unable to write backup state", err);
  }
  if (!left.Label.empty()) {
    // A run killed after recording its restore point made a complete backup.
    Result<std::vector<std::string>> completed = catalog::GetBackupsFromMetadataDir();
    if (!completed.ok()) {
      return Error::Wrap(Sprintf("unable to check whether backup %s has its restore point", left.Label),
                         completed.error());
    }
    if (std::find(completed->begin(), completed->end(), left.Label) != completed->end()) {
      vtlog::Info("Backup %s has its restore point recorded and is kept", left.Label);
      left.Label.clear();
    }
  }
  const std::string label = left.Label;
  left = UndoFailedRun(left);
  if (Error err = lock.Save(left)) return Error::Wrap("unable to record the backup run", err);
  if (left.HasWorkLeft()) {
    return Error::New(
        Sprintf("unable to finish the clean-up of the earlier backup%s; mend the cause logged above and run the backup "
                "again, which finishes that clean-up first",
                label.empty() ? "" : " " + label));
  }
  return {};
}

}  // namespace

Error DoBackup(const BackupOptions& options) {
  vtlog::Info("Backing up database");
  Result<EngineOptions> engine_options = ValidateAndMapFlags(options, [] { return GetConfiguredParam("repo1-type"); });
  if (!engine_options.ok()) return engine_options.error();

  // Taken before anything changes, so that a second backup of the cluster
  // is refused before it touches the first one's files or processes.
  Result<std::unique_ptr<BackupRunLock>> lock = BackupRunLock::Acquire();
  if (!lock.ok()) return lock.error();
  std::optional<BackupRunRecord> earlier = (*lock)->Leftover();
  {
    std::lock_guard<std::mutex> hold(CurrentRun().mutex);
    CurrentRun().lock = std::move(*lock);
    CurrentRun().record = {};
  }

  if (Error err = setup::ConfigureCluster(false)) return err;
  Result<std::set<int>> drop_markers = pgbackrest::CheckConfigAndFindDropMarkers();
  if (!drop_markers.ok()) return drop_markers.error();
  if (earlier) {
    if (Error err = FinishEarlierRun(*CurrentRun().lock, *earlier)) return err;
  }
  // Finishing an earlier run may have put its markers back: look again.
  pgbackrest::DropMarkers removed = pgbackrest::RemoveArchivePushDropNotifications(
      earlier ? pgbackrest::CheckForArchivePushDropNotification() : pgbackrest::ReportDropMarkers(*drop_markers));
  if (Error err = RecordChange([&](BackupRunRecord& record) { record.DroppedMarkers = removed.Contents; })) {
    return Error::Wrap("unable to record the backup run", err);
  }
  if (removed.Error) return removed.Error;

  dbconn::DBConn conn = dbconn::NewDBConnFromEnvironment("postgres");
  conn.MustConnect(1);
  if (Error err = conn.Exec("SET application_name TO 'savr';")) return err;
  std::string failover_query = ConfigHistoryQuery(setup::VTDBCluster(), setup::VTDBVersion());
  Result<int64_t> initial_failovers = GetQueryRowCount(conn, failover_query);
  if (!initial_failovers.ok()) return initial_failovers.error();
  // The engine makes the label (without changing anything) while the
  // stanzas are listed; a failed listing still ends the backup first.
  const std::string engine_type = options.Type == "incremental" ? "incr" : options.Type;
  std::future<Result<std::string>> labelling =
      std::async(std::launch::async, [&engine_type] { return pgbackrest::GetBackupLabel(engine_type); });
  Error listing = catalog::ValidateLatestBackupDirOnRepo();
  Result<std::string> label = labelling.get();
  if (listing) return listing;
  if (!label.ok()) return label.error();
  vtlog::Info("Backup label: %s", *label);
  if (Error err = RecordChange([&](BackupRunRecord& record) { record.Label = *label; })) {
    return Error::Wrap("unable to record the backup run", err);
  }

  ArchiverWatch archivers = ArchiverWatch::Start(conn);
  pgbackrest::AsyncRun run = pgbackrest::BackupSegmentsAsync(engine_type, *label, *engine_options);
  Error progress =
      CheckAndSaveBackupProgress(BackupWatch{&conn, run.Commands.get(), *label, failover_query, *initial_failovers,
                                             run.Errors.get(), options.CheckStateFrequency, &archivers});
  if (progress.Is(ErrorKind::kBackupState)) return progress;

  Error run_failure = run.Errors->Take();
  std::optional<cluster::RemoteOutput> output = run.Results->Take();
  if (run_failure) return run_failure;
  // The interrupt stopped the engines too: it is the cause, not their failure.
  if (progress.Is(ErrorKind::kUserInterrupt)) return progress;
  if (output) {
    if (Error err = pgbackrest::ReportFailedEngineRun(*output, {"Could not perform backup", "backup", true},
                                                      "backup command failed on one or several segments")) {
      return err;
    }
  }
  if (progress) return progress;

  if (Error err = catalog::ValidateLatestBackupDirOnRepo(*label)) return err;
  if (Error err = DoRestorePoint(*label, GenerateImplicitRestorePointSuffix(*label), options.CreateRestorePointTimeout,
                                 options.CreateRestorePointLockfileFrequency)) {
    return err;
  }
  // The backup is complete: nothing of it is to be undone any more.
  Error recorded = RecordChange([](BackupRunRecord& record) { record = {}; });
  std::lock_guard<std::mutex> hold(CurrentRun().mutex);
  CurrentRun().lock.reset();
  return recorded ? Error::Wrap("unable to record the backup run", recorded) : Error{};
}

void Cleanup() {
  std::unique_ptr<BackupRunLock> lock;
  BackupRunRecord record;
  {
    std::lock_guard<std::mutex> hold(CurrentRun().mutex);
    lock = std::move(CurrentRun().lock);
    record = CurrentRun().record;
  }
  // A run refused or stopped before it took the lock changed nothing, and a
  // run that changed nothing has nothing to undo: in particular no other
  // backup's processes are touched.
  if (!lock || !record.HasWorkLeft()) return;
  BackupRunRecord left = UndoFailedRun(record);
  if (Error err = lock->Save(left)) vtlog::Error("%s: unable to record the backup run: %s", kCleanupError, err);
}

}  // namespace savr::backup
