/*
 * Produces the report of the backups in the repository. BackupInfoReport checks the options first,
 * since the window filters compare timestamps as plain text and need the fixed format. JSON and
 * metrics then go to BackupStatusReport; for text, the backups found in the restore point table
 * are either expanded into their restore points or filtered, grouped and formatted. Filtering and
 * grouping both count on the backups coming in ascending time.
 */
#include "reporting/backup_info.h"

#include <regex>

#include "catalog/info.h"
#include "catalog/repo_listing.h"
#include "cluster/cleanup.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "common/system.h"
#include "engine/pgbackrest.h"
#include "log/vtlog.h"
#include "reporting/backup_info_json.h"

namespace savr::reporting {
namespace {

using segment_repo::Backup;
using segment_repo::RestorePoint;

// The static empty list lets an unknown label return a reference too, such as the empty label of a
// group without its full backup. Otherwise the reference points into restore_points and lives no
// longer than it.
const std::vector<std::string>& NamesOf(const BackupRestorePoints& restore_points, const std::string& label) {
  static const std::vector<std::string> kNone;
  auto it = restore_points.find(label);
  return it == restore_points.end() ? kNone : it->second;
}

// Keeps the entries whose keys lie in the window. The keys ascend, so the
// leading entries before `after` and the trailing ones after `before` go.
template <class T>
std::vector<T> KeepWindow(const std::vector<T>& entries, const std::vector<std::string>& keys, const std::string& after,
                          const std::string& before) {
  // The kept range [begin, end) shrinks from both sides. Keys 01, 02, 03 with both bounds 02 leave
  // begin 1 and end 2, so one entry stays. An empty bound leaves its side open, and begin < end
  // stops the loops once nothing is left.
  size_t begin = 0, end = entries.size();
  if (!after.empty()) {
    while (begin < end && keys[begin] < after) ++begin;
  }
  if (!before.empty()) {
    while (end > begin && keys[end - 1] > before) --end;
  }
  return std::vector<T>(entries.begin() + static_cast<std::ptrdiff_t>(begin),
                        entries.begin() + static_cast<std::ptrdiff_t>(end));
}

std::string LocalDateTime(int64_t seconds) {
  return FormatLocalTime(std::chrono::system_clock::from_time_t(static_cast<std::time_t>(seconds)),
                         "%Y-%m-%d %H:%M:%S");
}

// Filters the points by their own times, not by their backup's: a point inside the window is
// listed even when its backup is older than the window.
Result<std::string> RenderRestorePoints(const std::vector<segment_repo::Backup>& backups,
                                        const BackupRestorePoints& table, const InfoBackupOptions& options) {
  Result<std::vector<segment_repo::RestorePoint>> points = ListAllRestorePoints(backups, table);
  if (!points.ok()) return points.error();
  std::string text;
  for (const segment_repo::RestorePoint& point :
       FilterRestorePoints(*points, options.AfterTimestamp, options.BeforeTimestamp)) {
    text += point.ToString();
  }
  return text;
}

// Filtering comes before grouping, so the window can take the full backup away from its
// incremental backups; GroupBackups has a case for that.
Result<std::string> RenderBackups(const std::vector<segment_repo::Backup>& backups, const BackupRestorePoints& table,
                                  const InfoBackupOptions& options) {
  Result<std::vector<segment_repo::Backup>> kept =
      FilterBackups(backups, options.AfterTimestamp, options.BeforeTimestamp);
  if (!kept.ok()) return kept.error();
  Result<GroupedBackups> grouped = GroupBackups(*kept);
  if (!grouped.ok()) return grouped.error();
  return FormatOutputGroupBackups(*grouped, table, options.Detail);
}

}  // namespace

const std::map<Format, std::string>& FormatIds() {
  static const std::map<Format, std::string> kIds = {{Format::kBackups, "backups"},
                                                     {Format::kRestorePoints, "restore-points"}};
  return kIds;
}

Error ValidateFlags(const InfoBackupOptions& options) {
  if (options.OutputFormat == Format::kRestorePoints && options.Detail) {
    return Error::New("detail flag cannot be used with format restore-points");
  }
  if (options.OutputFormat == Format::kRestorePoints && options.Output.Kind != OutputKind::kText) {
    return Error::New(Sprintf("output %s cannot be used with format restore-points",
                              options.Output.Kind == OutputKind::kJson ? "json" : "prometheus"));
  }
  // In the form YYYYMMDD-HHMMSS text order is time order: "20240102-000000" is greater than
  // "20240101-235959". Equal bounds pass and select that one second.
  if (!options.AfterTimestamp.empty() && !options.BeforeTimestamp.empty() &&
      options.AfterTimestamp > options.BeforeTimestamp) {
    return Error::New(Sprintf("invalid range specified: --after-timestamp %s should be before --before-timestamp %s",
                              options.AfterTimestamp, options.BeforeTimestamp));
  }
  // The empty alternative lets an unset bound through.
  static const std::regex kTimestamp(R"(^$|^\d{8}-\d{6}$)");
  if (!std::regex_match(options.AfterTimestamp, kTimestamp) || !std::regex_match(options.BeforeTimestamp, kTimestamp)) {
    return Error::New("invalid format for timestamp, should be: YYYYMMDD-HHMMSS");
  }
  return {};
}

Result<std::vector<Backup>> FilterBackups(const std::vector<Backup>& backups, const std::string& after,
                                          const std::string& before) {
  // The keys run parallel to the backups. A backup without a usable timestamp fails the whole
  // filter, as skipping it would shift the keys against the entries.
  std::vector<std::string> keys;
  for (const Backup& backup : backups) {
    Result<std::string> key = backup.GetFormattedTimestamp();
    if (!key.ok()) return key.error();
    keys.push_back(*key);
  }
  return KeepWindow(backups, keys, after, before);
}

std::vector<RestorePoint> FilterRestorePoints(const std::vector<RestorePoint>& points, const std::string& after,
                                              const std::string& before) {
  std::vector<std::string> keys;
  // The key is the text before the first R: "20240101-120000R" gives "20240101-120000". A name
  // without an R is used whole, since find then returns npos.
  for (const RestorePoint& point : points) keys.push_back(point.Name.substr(0, point.Name.find('R')));
  return KeepWindow(points, keys, after, before);
}

Result<std::vector<RestorePoint>> ListAllRestorePoints(const std::vector<Backup>& backups,
                                                       const BackupRestorePoints& restore_points) {
  std::vector<RestorePoint> points;
  for (const Backup& backup : backups) {
    auto it = restore_points.find(backup.Label);
    // BackupInfoReport passes only backups found in the table, so this matters to other callers. A
    // label with an empty list is no error and adds no points.
    if (it == restore_points.end()) return Error::New(Sprintf("backup label %s does not exist", backup.Label));
    for (const std::string& name : it->second) points.push_back(RestorePoint{name, backup});
  }
  return points;
}

Result<GroupedBackups> GroupBackups(const std::vector<Backup>& backups) {
  GroupedBackups grouped;
  // Both containers are filled together: the map finds a group by its label, and Keys keeps the
  // order of appearance that the map's sorting would lose.
  auto start = [&grouped](const std::string& key, BackupGroup group) {
    grouped.Groups.emplace(key, std::move(group));
    grouped.Keys.push_back(key);
  };
  for (const Backup& backup : backups) {
    // Type and references must agree: "full" has none, "incr" has at least one, and other pairings
    // end in the error below. A repeated full label keeps the first backup.
    if (backup.Type == "full" && backup.Reference.empty()) {
      if (!grouped.Groups.contains(backup.Label)) start(backup.Label, BackupGroup{backup, {}});
    } else if (backup.Type == "incr" && !backup.Reference.empty()) {
      // The first reference is taken as the full backup's label. If the window left out full
      // backup F, its incrementals I1 and I2 both look for F in vain, and each starts a group
      // under its own label.
      auto group = grouped.Groups.find(backup.Reference.front());
      if (group != grouped.Groups.end()) {
        group->second.Incrementals.push_back(backup);
      } else {
        start(backup.Label, BackupGroup{Backup{}, {backup}});
      }
    } else {
      return Error::New(Sprintf("unknown backup type: %s", FormatBackupInfo(backup, {}, false)));
    }
  }
  return grouped;
}

std::string FormatBackupInfo(const Backup& backup, const std::vector<std::string>& restore_point_names, bool detail) {
  // Lets a group without its full backup print its incrementals alone.
  if (backup.Label.empty()) return "";
  std::string lines;
  for (const std::string& name : restore_point_names) {
    // A name whose time cannot be derived shows the error text in the time's place, so one odd
    // name does not cost the whole report.
    Result<std::string> time = segment_repo::GetFormattedRestorePointTime(name);
    lines += "\t\t" + name + ": " + (time.ok() ? *time : time.error().Message()) + "\n";
  }
  std::string type = segment_repo::BackupTypeWord(backup.Type);
  if (!detail) return Sprintf("%s backup: %s\n\tRestore Points:\n%s\n", type, backup.Label, lines);
  return Sprintf(
      "%s backup: %s\n\tTimestamp start/stop: %s / %s\n\tDatabase Size: %s\n\tBackup Size: %s\n\tRestore "
      "Points:\n%s\n",
      type, backup.Label, LocalDateTime(backup.Timestamp.Start), LocalDateTime(backup.Timestamp.Stop),
      segment_repo::GetFormattedSize(static_cast<double>(backup.Details.DeltaSize)),
      segment_repo::GetFormattedSize(static_cast<double>(backup.Details.Repository.RepoDeltaSize)), lines);
}

std::string BackupGroup::ToString(bool detail, const BackupRestorePoints& restore_points) const {
  std::string text = FormatBackupInfo(Full, NamesOf(restore_points, Full.Label), detail);
  for (const Backup& incremental : Incrementals) {
    // The tab shifts only the heading line; the block's other lines bring their own tabs.
    text += "\t" + FormatBackupInfo(incremental, NamesOf(restore_points, incremental.Label), detail);
  }
  return text;
}

std::string FormatOutputGroupBackups(const GroupedBackups& grouped, const BackupRestorePoints& restore_points,
                                     bool detail) {
  std::string text;
  for (const std::string& key : grouped.Keys) text += grouped.Groups.at(key).ToString(detail, restore_points);
  return text;
}

Result<std::string> BackupInfoReport(const InfoBackupOptions& options) {
  vtlog::Info("Getting backup information from the repository");
  if (Error err = ValidateFlags(options)) return err;
  if (Error err = pgbackrest::ConfigExistsOnCoordinator()) return err;
  // The sizes and times of every instance need the cluster's layout.
  if (options.Detail || options.Output.Kind != OutputKind::kText) {
    if (Error err = setup::ConfigureCluster(false)) return err;
  }
  if (options.Output.Kind != OutputKind::kText) return BackupStatusReport(options);
  Result<segment_repo::Info> info = catalog::GetInfo(options.Detail);
  if (!info.ok()) return info.error();
  Result<BackupRestorePoints> table = catalog::GetBackupToRestorePointsMap();
  if (!table.ok()) return table.error();

  // Only backups whose implicit restore point was recorded are complete.
  std::vector<Backup> completed;
  for (const Backup& backup : info->Backups) {
    if (table->contains(backup.Label)) completed.push_back(backup);
  }
  return options.OutputFormat == Format::kRestorePoints ? RenderRestorePoints(completed, *table, options)
                                                        : RenderBackups(completed, *table, options);
}

void CleanupInfoBackup() {
  if (Error err = cleanup::CleanUpLocalProcess("pgbackrest.*info.*")) {
    // Logged and not returned: the command has already failed, and this must not take the place of
    // the first error.
    vtlog::Error("%s: could not kill pgbackrest processes: %s", "error occurred during cleanup", err.Message());
  }
}

}  // namespace savr::reporting
