/*
 * Removes restore points of a backup while the backup itself and its first restore point stay.
 * Planning and removal are two passes: PlanExplicitRestorePointsOfBackup turns each label into a
 * WAL range and catalog paths, or into nothing, and ExpireExplicitRestorePointsOfBackup then
 * carries out the plans. The DR restore point limits how far each plan reaches; with force, every
 * restore point after the first goes. Names must be in ascending order, as the index arithmetic
 * reads them from oldest to newest.
 */
#include "retention/expire_restore_points.h"

#include "catalog/repo_listing.h"
#include "catalog/segment_repo.h"
#include "cluster/executor.h"
#include "cluster/report.h"
#include "common/format.h"
#include "engine/engine_failure.h"
#include "engine/pgbackrest.h"
#include "log/vtlog.h"
#include "retention/cluster_choice.h"

namespace savr::retention {
namespace {

constexpr const char* kLatestBackupProtected =
    "Expiry of restore points belonging to the latest backup is not allowed.";

}  // namespace

Result<std::string> DoExpireRestorePoints(const ExpireOptions& options) {
  vtlog::Info("Expiring restore points");
  if (Error err = ValidateFlags(options)) return err;
  if (Error err = ConfigurePrimaryOrDRCluster()) return err;
  return ExpireRestorePointsOnCurrentCluster(options);
}

Result<std::string> ExpireRestorePointsOnCurrentCluster(const ExpireOptions& options) {
  const std::string& label = options.BackupLabel;
  if (Error err = pgbackrest::ConfigExistsOnCluster()) return err;
  Result<BackupTable> table = catalog::GetBackupToRestorePointsMap();
  if (!table.ok()) return table.error();
  if (!table->contains(label)) return Error::New(Sprintf("backup label %s not found", label));
  if (Error err = DisallowLatestRestorePointsExpiry(label, *table, options.NoRecurse, options.Force)) return err;
  if (!options.Force) {
    if (Error err = ValidateDRRestorePoint(options.DRRestorePoint, label, *table)) return err;
  }
  Result<std::string> type = segment_repo::GetBackupType(label);
  if (!type.ok()) return type.error();

  std::vector<std::string> labels = {label};
  // The incrementals of a full backup start with its label and an underscore; an incremental label
  // stands for itself alone.
  if (*type == "full" && !options.NoRecurse) {
    for (const auto& [key, names] : *table) {
      if (key.starts_with(label + "_")) labels.push_back(key);
    }
  }
  // Every backup's bounds are read and checked before anything is removed.
  std::vector<RestorePointExpiry> expiries;
  for (const std::string& expired : labels) {
    Result<std::optional<RestorePointExpiry>> expiry = PlanExplicitRestorePointsOfBackup(expired, options, *table);
    if (!expiry.ok()) return expiry.error();
    // No plan is not an error: with recursion, an incremental made after the DR restore point has
    // nothing to remove.
    if (expiry->has_value()) expiries.push_back(std::move(**expiry));
  }
  // A failure here ends the run with the earlier plans already carried out.
  for (const RestorePointExpiry& expiry : expiries) {
    if (Error err = ExpireExplicitRestorePointsOfBackup(expiry)) return err;
  }
  return std::string(expiries.empty() ? kNoRestorePointsToExpireMessage : kExpiredRestorePointsMessage);
}

Error DisallowLatestRestorePointsExpiry(const std::string& label, const BackupTable& table, bool no_recurse,
                                        bool force) {
  if (!force) return {};
  std::string last = GetLastBackupLabel(table);
  Result<std::string> type = segment_repo::GetBackupType(label);
  if (!type.ok()) return type.error();
  if (label == last) {
    return Error::New(Sprintf("%s Create a new backup first to delete these restore points.", kLatestBackupProtected));
  }
  // Recursion from a full backup would reach the newest backup when that is one of its
  // incrementals; with no_recurse only the full backup's own restore points go, so it is let
  // through.
  if (!no_recurse && *type == "full" && InBackupSet(last, label)) {
    return Error::New(Sprintf("%s Use --no-recurse or create a new backup first to delete these restore points.",
                              kLatestBackupProtected));
  }
  return {};
}

Error ValidateDRRestorePoint(const std::string& dr_restore_point, const std::string& label, const BackupTable& table) {
  if (Result<bool> exists = catalog::RestorePointExists(dr_restore_point); !exists.ok() || !*exists) {
    return Error::New(Sprintf("DR restore point %s doesn't exist.", dr_restore_point));
  }
  // The table must hold label with at least one name; the first is the one created implicitly with
  // the backup.
  const std::string& first = table.at(label).front();
  if (dr_restore_point == first)
    return Error::New("Implicitly created restore point for the backup cannot be expired.");
  if (RestorePointTime(dr_restore_point) < RestorePointTime(first)) {
    return Error::New(
        "The specified DR restore point precedes the starting restore point of the given backup. Use the force flag "
        "if you still want to delete the restore points of the backup. Also note that using the force flag could "
        "invalidate continuous recovery on the DR cluster. Please refer to the docs for more details on the expire "
        "command.");
  }
  return {};
}

int GetAdjustedEndRestorePointIndex(const std::string& dr_restore_point, const std::vector<std::string>& names,
                                    bool force) {
  const int n = static_cast<int>(names.size());
  if (force) return n - 1;
  for (int i = 0; i < n; ++i) {
    // The DR restore point itself stays: at index 3, the result is 2, so names[1] and names[2] go.
    if (names[i] == dr_restore_point) return i - 1;
  }
  // A DR restore point that is not one of these: only the restore points
  // made before it go, never one it may still replay to.
  int before = 0;
  for (const std::string& name : names) {
    if (RestorePointTime(name) < RestorePointTime(dr_restore_point)) ++before;
  }
  // The count minus one is the index of the last name made earlier. With names at 10:00, 11:00 and
  // 12:00 and a DR restore point at 11:30, two are earlier, so 1 is returned; none earlier gives
  // -1.
  return before - 1;
}

Result<std::optional<RestorePointExpiry>> PlanExplicitRestorePointsOfBackup(const std::string& label,
                                                                            const ExpireOptions& options,
                                                                            const BackupTable& table) {
  const std::vector<std::string>& names = table.at(label);
  if (names.size() <= 1) return std::optional<RestorePointExpiry>();
  const std::string& dr = options.DRRestorePoint;
  if (!options.Force) {
    // Nothing lies between the first restore point and the DR restore point in these two cases.
    if (dr == names[0] || dr == names[1]) return std::optional<RestorePointExpiry>();
    Result<std::string> backup_time = segment_repo::GetBackupTimestamp(label);
    if (!backup_time.ok()) return backup_time.error();
    if (RestorePointTime(dr) <= *backup_time) return std::optional<RestorePointExpiry>();
  }
  int end = GetAdjustedEndRestorePointIndex(dr, names, options.Force);
  // An end of 0 would leave only names[0], which is never removed, and -1 means no restore point
  // qualifies.
  if (end < 1) return std::optional<RestorePointExpiry>();
  // names[0] stays but still marks where the removable WAL begins.
  Result<WalRange> range = ReadWalRange(label, names[0], names[end]);
  if (!range.ok()) return range.error();
  return std::optional<RestorePointExpiry>(RestorePointExpiry{*range, MetadataPathsToRemove(label, end, names)});
}

Error ExpireExplicitRestorePointsOfBackup(const RestorePointExpiry& expiry) {
  // WAL goes first: if this fails, the restore points stay in the catalog, and another run can
  // plan the same range.
  if (Error err = RemoveWalBetween(expiry.Range)) return err;
  return DeleteRestorePointMetadataFiles(expiry.MetadataPaths);
}

std::vector<std::string> MetadataPathsToRemove(const std::string& label, int end,
                                               const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  // Starts at 1 to leave out names[0]. An end of 2 with four names gives the paths of names[1] and
  // names[2].
  for (int i = 1; i <= end && i < static_cast<int>(names.size()); ++i) {
    paths.push_back(Sprintf("%s/%s/%s", catalog::kRestorePointsDir, label, names[i]));
  }
  return paths;
}

Error DeleteRestorePointMetadataFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  std::string text = RepoRmLoop(-1, paths, "");
  vtlog::Debug("%s", text);
  // All paths go in one command, so a failure may leave some of them already removed.
  cluster::LocalOutput run = cluster::Exec().ExecuteLocalCommand(text);
  if (!run.Error) return {};
  vtlog::Verbose(setup::FormatLocalError("could not remove restore point metadata", "repo-rm", run.Output));
  return Error::Wrap("unable to remove restore point metadata files", pgbackrest::EngineError(run.Error, run.Output));
}

}  // namespace savr::retention
