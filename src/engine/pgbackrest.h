#pragma once
// pgBackRest (or a small shell test) run for every instance of the current
// cluster, or once on the coordinator, each outcome turned into one error
// after the per-instance details are logged.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/shell_command.h"
#include "common/error.h"
#include "engine/async_run.h"
#include "engine/pgbackrest_commands.h"

namespace savr::pgbackrest {

// Every instance's engine configuration file exists on its host.
Error ConfigExistsOnCluster();
// The shell test that the instance's engine configuration file exists.
std::string ConfigExistsCommand(int content);
// Printed by ConfigFoundCommand once the file was found, so that a longer call
// that starts with it tells a missing file from a later step's failure.
inline constexpr std::string_view kConfigFoundMarker = "=== engine configuration found ===";
// ConfigExistsCommand, then kConfigFoundMarker on success.
std::string ConfigFoundCommand(int content);
// The error for the commands that failed ConfigExistsCommand (run alone or
// first in a longer call): the hosts ssh could not reach, else the missing
// files; none when the list is empty.
Error ConfigCheckError(const std::vector<cluster::ShellCommand>& failed);
// The coordinator's engine configuration file exists here.
Error ConfigExistsOnCoordinator();

// A new label from the engine, for backup type "full" or "incr".
Result<std::string> GetBackupLabel(const std::string& backup_type);

// Starts the backup of every instance under one label.
AsyncRun BackupSegmentsAsync(const std::string& backup_type, const std::string& backup_label,
                             const EngineOptions& options);
// Starts the restore of every instance to the named restore point;
// `timelines` is keyed by the content id in decimal.
AsyncRun RestoreAllSegments(const std::string& backup_label, const std::string& restore_point,
                            const std::map<std::string, std::string>& timelines, const EngineOptions& options);

// Removes the backup (and those depending on it) from every stanza.
Error ExpireBackup(const std::string& backup_label);
// Removes what a failed backup left on every stanza: where the engine
// completed it, the backup is expired; elsewhere the directory the engine
// was writing goes.
Error RemoveFailedBackup(const std::string& backup_label);
// Stops the engine processes of the backup with this label, and no other
// backup's: each instance's are known by its configuration file and the label.
Error StopBackupProcesses(const std::string& backup_label);
// Stops the engine restore processes of this cluster's instances, known by
// their configuration files, and no other cluster's.
Error StopRestoreProcesses();

// Stores the file content as savr/restore-points/<label>/<name> in the
// coordinator stanza's repository.
Error ArchiveRestorePointMetadataFile(const std::string& backup_label, const std::string& restore_point,
                                      const std::string& content);

// Content ids and the outcome of an operation on archive-push drop markers;
// the set is meaningful also when the error is set.
struct DropMarkers {
  std::set<int> Contents;
  savr::Error Error;
};
// "vtdb-seg%d-archive-push-dropped-file" with the content id.
std::string ArchivePushDropMarkerName(int content);
// The contents whose marker exists; the error "archive push drop
// notification file(s) were found" when there is any.
DropMarkers CheckForArchivePushDropNotification();
// The same outcome for markers already looked for, each found one logged.
DropMarkers ReportDropMarkers(const std::set<int>& contents);
// ConfigExistsOnCluster and the search for markers in one round: the
// configuration check's error, else the contents whose marker exists (for
// ReportDropMarkers when the caller comes to them).
Result<std::set<int>> CheckConfigAndFindDropMarkers();
// Removes the markers found (by CheckForArchivePushDropNotification or
// ReportDropMarkers), returning their contents so that a failed backup can
// put them back.
DropMarkers RemoveArchivePushDropNotifications(const DropMarkers& found);
Error RecreateArchivePushDropNotifications(const std::set<int>& contents);

// Every primary's data directory is missing or empty.
Error ValidateDataDirIsEmpty();
// The shell test that the instance's data directory is missing or empty, and
// the error of a run of it (none when every instance passed).
std::string DataDirIsEmptyCommand(int content);
Error DataDirCheckError(const cluster::RemoteOutput& output);

}  // namespace savr::pgbackrest
