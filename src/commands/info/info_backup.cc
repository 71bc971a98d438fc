/*
 * Runs the info backup operation and its cleanup. The options pass through flag, configuration and
 * cluster checks, after which JSON takes a path of its own. The text path loads the backups and
 * the table of their restore points, keeps the backups found in that table, and renders them
 * either as single restore points or as grouped backups. Print receives the rendered text or the
 * first error met while rendering.
 */
#include <cstdio>

#include "catalog/info.h"
#include "catalog/repo_listing.h"
#include "cluster/cleanup.h"
#include "cluster/setup.h"
#include "commands/info/info.h"
#include "commands/output_option.h"
#include "engine/pgbackrest.h"
#include "log/vtlog.h"
#include "reporting/backup_info.h"
#include "reporting/backup_info_json.h"

namespace savr::commands::info {
namespace {

using reporting::Format;

reporting::InfoBackupOptions ReadOptions(const cli::ParsedOptions& options) {
  reporting::InfoBackupOptions read;
  // A format other than the id of kRestorePoints ends up as kBackups, so no error can come from
  // this choice.
  read.OutputFormat = options.GetString("format") == reporting::FormatIds().at(Format::kRestorePoints)
                          ? Format::kRestorePoints
                          : Format::kBackups;
  read.AfterTimestamp = options.GetString("after-timestamp");
  read.BeforeTimestamp = options.GetString("before-timestamp");
  read.Detail = options.GetBool("detail");
  read.Json = JsonOutputRequested(options);
  return read;
}

// Gathers the restore points of the given backups, then filters them by the two timestamps and
// joins their text. If none is left the result is an empty string, not an error.
Result<std::string> RenderRestorePoints(const std::vector<segment_repo::Backup>& backups,
                                        const reporting::BackupRestorePoints& table,
                                        const reporting::InfoBackupOptions& options) {
  Result<std::vector<segment_repo::RestorePoint>> points = reporting::ListAllRestorePoints(backups, table);
  if (!points.ok()) return points.error();
  std::string text;
  // The loop may refer into points, which is a named local and so outlives it.
  for (const segment_repo::RestorePoint& point :
       reporting::FilterRestorePoints(*points, options.AfterTimestamp, options.BeforeTimestamp)) {
    // Nothing is put between two points, so any line break has to come from ToString itself.
    text += point.ToString();
  }
  return text;
}

// Filters by time before grouping, so the groups are built only from backups that passed the
// filter. Either step can fail, and its error is returned before anything is formatted.
Result<std::string> RenderBackups(const std::vector<segment_repo::Backup>& backups,
                                  const reporting::BackupRestorePoints& table,
                                  const reporting::InfoBackupOptions& options) {
  Result<std::vector<segment_repo::Backup>> kept =
      reporting::FilterBackups(backups, options.AfterTimestamp, options.BeforeTimestamp);
  if (!kept.ok()) return kept.error();
  Result<reporting::GroupedBackups> grouped = reporting::GroupBackups(*kept);
  if (!grouped.ok()) return grouped.error();
  return reporting::FormatOutputGroupBackups(*grouped, table, options.Detail);
}

}  // namespace

Error Print(const Result<std::string>& report) {
  if (!report.ok()) return report.error();
  std::fwrite(report->data(), 1, report->size(), stdout);
  std::fflush(stdout);
  return {};
}

// Each check returns before the next one starts, so a bad flag is reported before the
// configuration is looked at or the cluster is set up.
Error DoInfoBackup(const cli::ParsedOptions& parsed) {
  // First: with --output json the INFO line goes to standard error.
  reporting::InfoBackupOptions options = ReadOptions(parsed);
  vtlog::Info("Getting backup information from the repository");
  // An Error tests true when it holds a failure; the empty Error returned elsewhere means success.
  if (Error err = reporting::ValidateFlags(options)) return err;
  if (Error err = pgbackrest::ConfigExistsOnCoordinator()) return err;
  // The sizes and times of every instance need the cluster's layout.
  if (options.Detail || options.Json) {
    if (Error err = setup::ConfigureCluster(false)) return err;
  }
  // JSON leaves here, so the selection of completed backups below applies to the text views only.
  if (options.Json) return Print(reporting::BackupInfoJson(options));
  Result<segment_repo::Info> info = catalog::GetInfo(options.Detail);
  if (!info.ok()) return info.error();
  Result<reporting::BackupRestorePoints> table = catalog::GetBackupToRestorePointsMap();
  if (!table.ok()) return table.error();

  // Only backups whose implicit restore point was recorded are complete.
  std::vector<segment_repo::Backup> completed;
  for (const segment_repo::Backup& backup : info->Backups) {
    // With backups A, B and C and a table that has entries for A and C, completed becomes A, C:
    // the order of the catalog is kept and B appears in neither view.
    if (table->contains(backup.Label)) completed.push_back(backup);
  }
  // Only one renderer runs. The timestamp filters are applied inside it, so they see completed
  // backups only.
  return Print(options.OutputFormat == Format::kRestorePoints ? RenderRestorePoints(completed, *table, options)
                                                               : RenderBackups(completed, *table, options));
}

// Has no way to return an error, so a failed kill is logged and the cleanup ends normally.
void Cleanup() {
  // Read as a regular expression, this needs pgbackrest followed somewhere later by info, so a
  // command line with options between the two still matches.
  if (Error err = cleanup::CleanUpLocalProcess("pgbackrest.*info.*")) {
    vtlog::Error("%s: could not kill pgbackrest processes: %s", "error occurred during cleanup", err.Message());
  }
}

}  // namespace savr::commands::info
