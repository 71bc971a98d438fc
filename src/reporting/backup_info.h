#pragma once
// What `info backup` shows of the repository: the backups that have restore
// points, in a time window, either grouped as full backups with their
// incremental backups or as one entry per restore point.

#include <map>
#include <string>
#include <vector>

#include "catalog/segment_repo.h"
#include "common/error.h"
#include "reporting/status_document.h"

namespace savr::reporting {

enum class Format { kBackups = 0, kRestorePoints = 1 };

// The option names of the formats.
const std::map<Format, std::string>& FormatIds();

// Backup label to its restore point names, ascending.
using BackupRestorePoints = std::map<std::string, std::vector<std::string>>;

struct InfoBackupOptions {
  Format OutputFormat = Format::kBackups;
  std::string AfterTimestamp;   // YYYYMMDD-HHMMSS or empty
  std::string BeforeTimestamp;  // YYYYMMDD-HHMMSS or empty
  bool Detail = false;
  ReportOutput Output{};  // the text report, one JSON document or the metrics
};

Error ValidateFlags(const InfoBackupOptions& options);

// The whole of info backup: the report of the completed backups (or the JSON
// document, or the metrics) to print; an error leaves nothing to print.
Result<std::string> BackupInfoReport(const InfoBackupOptions& options);
// Runs when info backup failed: ends the engine processes the run left running.
void CleanupInfoBackup();

// A full backup with its incremental backups; Full has an empty label when
// the window left out the full backup.
struct BackupGroup {
  segment_repo::Backup Full;
  std::vector<segment_repo::Backup> Incrementals;

  std::string ToString(bool detail, const BackupRestorePoints& restore_points) const;
};

struct GroupedBackups {
  std::map<std::string, BackupGroup> Groups;
  std::vector<std::string> Keys;  // in the order the groups were started
};

// The window filters: both bounds inclusive, the lists in ascending time.
Result<std::vector<segment_repo::Backup>> FilterBackups(const std::vector<segment_repo::Backup>& backups,
                                                        const std::string& after, const std::string& before);
std::vector<segment_repo::RestorePoint> FilterRestorePoints(const std::vector<segment_repo::RestorePoint>& points,
                                                            const std::string& after, const std::string& before);

// Every restore point of the backups, in backup order and then name order.
Result<std::vector<segment_repo::RestorePoint>> ListAllRestorePoints(const std::vector<segment_repo::Backup>& backups,
                                                                     const BackupRestorePoints& restore_points);

Result<GroupedBackups> GroupBackups(const std::vector<segment_repo::Backup>& backups);

// One backup's block: type, label, (with detail) times and sizes, and its
// restore points with their times.
std::string FormatBackupInfo(const segment_repo::Backup& backup, const std::vector<std::string>& restore_point_names,
                             bool detail);

std::string FormatOutputGroupBackups(const GroupedBackups& grouped, const BackupRestorePoints& restore_points,
                                     bool detail);

}  // namespace savr::reporting
