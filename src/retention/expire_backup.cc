/*
 * Removes one backup, the later backups of its set, their catalog directories and the archived WAL
 * they bounded. ExpireBackupOnCurrentCluster first works out the labels and WAL ranges, then calls
 * the engine, and only then deletes through ExpireAllRestorePointsOfABackup. The table read at the
 * start is used to the end, so it still shows the state before the removal. Force skips the
 * latest-backup and DR restore point checks, but not the check for a running restore. Backup
 * history and WAL archive go last, when no backup is left.
 */
#include "retention/expire_backup.h"

#include <algorithm>
#include <map>
#include <optional>

#include "catalog/listing_text.h"
#include "catalog/repo_listing.h"
#include "cluster/current.h"
#include "cluster/report.h"
#include "common/format.h"
#include "common/quote.h"
#include "engine/engine_failure.h"
#include "engine/pgbackrest.h"
#include "engine/pgbackrest_commands.h"
#include "log/vtlog.h"
#include "recovery/recovery_records.h"
#include "retention/cluster_choice.h"
#include "retention/wal_guard.h"

namespace savr::retention {
namespace {

constexpr cluster::ScopeBits kAllInstances = cluster::ScopeIncludeCoordinator;

// Whether any stanza still holds a backup: its WAL must then stay although
// the catalog is empty.
Result<bool> StanzasHoldBackups() {
  // Runs on the coordinator and the segments alike, since one stanza with a backup is enough to
  // keep the WAL.
  cluster::RemoteOutput output = setup::VTDBCluster().GenerateAndExecuteCommand(
      "Listing the backups left on every segment", kAllInstances, catalog::GetBackupDirs);
  if (Error err =
          pgbackrest::ReportFailedEngineRun(output, {"could not fetch repository backup folder content", "repo-ls"},
                                            "could not fetch repository backup folder content")) {
    return err;
  }
  for (const cluster::ShellCommand& command : output.Commands) {
    if (!catalog::ListingLines(command.Stdout).empty()) return true;
  }
  return false;
}

// The WAL ranges of the labels whose restore points bound a removal, read
// and checked before anything is removed.
Result<std::map<std::string, WalRange>> PlanWalRanges(const std::vector<std::string>& labels, const BackupTable& table,
                                                      bool last_set) {
  std::map<std::string, WalRange> ranges;
  // With no ranges the caller removes catalog directories only, so the newest set's WAL stays
  // unless CleanupArchiveDir runs at the end.
  if (last_set) return ranges;
  for (const std::string& label : labels) {
    const std::vector<std::string>& names = table.at(label);
    // A range needs two different ends; a lone restore point bounds nothing.
    if (names.size() <= 1) continue;
    Result<WalRange> range = ReadWalRange(label, names.front(), names.back());
    if (!range.ok()) return range.error();
    ranges.emplace(label, std::move(*range));
  }
  return ranges;
}

// A restore running on this host reads the backup it restores from the
// repository: removing it would fail that restore half-way.
Error RefuseWhileRestoring(const std::vector<std::string>& labels) {
  // Looks at the whole list, so a restore from a later incremental also stops the expiry of the
  // full backup under it.
  std::optional<recovery::RestoreInProgress> restore = recovery::RunningRestore();
  if (!restore || std::find(labels.begin(), labels.end(), restore->Label) == labels.end()) return {};
  return Error::New(
      Sprintf("backup %s is being restored by a running %s restore (process %d, restore point %s): "
              "wait until the restore ends",
              restore->Label, restore->Type, restore->Pid, restore->RestorePoint));
}

}  // namespace

Error DoExpireBackup(const ExpireOptions& options) {
  vtlog::Info("Expiring backup");
  // Comes before any cluster is contacted, so a refused prompt ends the command with nothing done;
  // it also calls IgnoreInterrupts, which covers the steps after it.
  if (Error err = ValidateFlags(options)) return err;
  if (Error err = ConfigurePrimaryOrDRCluster()) return err;
  return ExpireBackupOnCurrentCluster(options);
}

Error ExpireBackupOnCurrentCluster(const ExpireOptions& options) {
  const std::string& label = options.BackupLabel;
  if (Error err = pgbackrest::ConfigExistsOnCluster()) return err;
  if (!options.Force) {
    if (Error err = catalog::ValidateLatestBackupDirOnRepo()) return err;
  }
  Result<BackupTable> table = catalog::GetBackupToRestorePointsMap();
  if (!table.ok()) return table.error();
  if (!table->contains(label)) return Error::New(Sprintf("backup label %s not found", label));

  // Ascending, with label itself first for a well-formed label, so back() below is the newest
  // backup to go.
  Result<std::vector<std::string>> labels = GetBackupsToBeExpired(label, *table);
  if (!labels.ok()) return labels.error();
  if (Error err = RefuseWhileRestoring(*labels)) return err;
  if (!options.Force) {
    if (Error err = ValidateDRRestorePointForBackupExpiry(options.DRRestorePoint, *table, labels->back())) return err;
  }
  Result<bool> last_set = IsLastBackupSet(label, *table);
  if (!last_set.ok()) return last_set.error();
  Result<std::map<std::string, WalRange>> ranges = PlanWalRanges(*labels, *table, *last_set);
  if (!ranges.ok()) return ranges.error();

  // The first removal. Everything above can still refuse with the repository untouched; a failure
  // after this call finds the backup already gone.
  if (Error err = pgbackrest::ExpireBackup(label)) return err;
  if (!options.Force) {
    if (Error err = catalog::ValidateLatestBackupDirOnRepo()) return err;
  }
  for (const std::string& expired : *labels) {
    auto range = ranges->find(expired);
    std::optional<WalRange> bounds;
    if (range != ranges->end()) bounds = range->second;
    if (Error err = ExpireAllRestorePointsOfABackup(expired, bounds)) return err;
  }
  // The labels come from this table, so equal counts mean the catalog is now empty: 3 of 3 goes on
  // to the cleanup, 2 of 3 ends here.
  if (labels->size() != table->size()) return {};

  Result<bool> backups_left = StanzasHoldBackups();
  if (!backups_left.ok()) return backups_left.error();
  if (*backups_left) {
    vtlog::Warn(
        "The restore point catalog is empty but backups remain in the repository; the WAL archive and "
        "backup history are kept");
    return {};
  }
  if (Error err = CleanupBackupHistoryDir()) return err;
  return CleanupArchiveDir();
}

Error ValidateDRRestorePointForBackupExpiry(const std::string& dr_restore_point, const BackupTable& table,
                                            const std::string& last_label) {
  // A failed lookup is reported like a missing restore point, so the expiry stops in both cases.
  if (Result<bool> exists = catalog::RestorePointExists(dr_restore_point); !exists.ok() || !*exists) {
    return Error::New(Sprintf("DR restore point %s doesn't exist.", dr_restore_point));
  }
  if (Error err = catalog::ValidateLatestBackupDirOnRepo()) return err;
  // last_label must be in the table with at least one name; at() throws for an unknown label.
  const std::string& last_restore_point = table.at(last_label).back();
  // Only the text before the first R counts, and equal times are refused: 20240310-120000R does
  // not pass against 20240310-120000R_x.
  if (RestorePointTime(dr_restore_point) > RestorePointTime(last_restore_point)) return {};
  return Error::New(
      "The specified DR restore point precedes the last restore point that needs to be expired as part of the backup "
      "expiry. Use the force flag if you still want to delete the backup and its restore points. Also note that "
      "using the force flag could invalidate continuous recovery on the DR cluster. Please refer to the docs for "
      "more details on the expire command.");
}

Error ExpireAllRestorePointsOfABackup(const std::string& label, const std::optional<WalRange>& range) {
  // WAL goes before the catalog directory: if its removal fails, the label stays listed with its
  // restore points.
  if (range) {
    if (Error err = RemoveWalBetween(*range)) return err;
  }
  vtlog::Debug("Succesfully removed the WAL of the backup label %s", label);
  if (Error err = DeleteAllMetadataFilesOfABackup(label)) return err;
  vtlog::Info("Successfully expired the restore points of the backup label %s", label);
  return {};
}

Error DeleteAllMetadataFilesOfABackup(const std::string& label) {
  std::string path = Sprintf("%s/%s", catalog::kRestorePointsDir, label);
  cluster::LocalOutput run =
      cluster::Exec().ExecuteLocalCommand(pgbackrest::RepoRmCommand(-1, "--recurse " + ShellWord(path)));
  if (!run.Error) return {};
  vtlog::Verbose(setup::FormatLocalError("could not remove backup metadata", "repo-rm --recurse", run.Output));
  return Error::Wrap(Sprintf("unable to remove backup metadata (backup label: %s)", label),
                     pgbackrest::EngineError(run.Error, run.Output));
}

Error CleanupBackupHistoryDir() {
  cluster::RemoteOutput output = setup::VTDBCluster().GenerateAndExecuteCommand(
      "run repo-rm to delete backup.history directory", kAllInstances, [](int content) {
        // Builds a path per content, because each has a stanza of its own.
        return pgbackrest::RepoRmCommand(
            content, "--recurse " + ShellWord(Sprintf("backup/%s/backup.history", pgbackrest::StanzaName(content))));
      });
  return pgbackrest::ReportFailedEngineRun(
      output, {"could not remove backup history directory", "pgbackrest repo-rm --recurse"},
      "failed to execute repo-rm command to remove backup.history directory");
}

Error CleanupArchiveDir() {
  Result<WalDirTable> dirs = GetWalDirList();
  if (!dirs.ok()) return dirs.error();
  Result<WalDirTable> paths = GetWalDirsToRemove({}, {}, *dirs, true);
  if (!paths.ok()) return paths.error();
  // Comes before the removal, so an error here leaves the whole archive in place.
  if (Error err = SpareWalOfBackups({}, *paths)) return err;
  return RemoveWalDirs(*paths);
}

}  // namespace savr::retention
