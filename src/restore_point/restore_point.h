#pragma once
// Creation of a restore point of the whole cluster: one name recorded at one
// consistent moment in the WAL of every instance, waited on until every
// instance has archived the WAL file that holds it, then recorded in the
// repository and as the last restore point.

#include <string>
#include <vector>

#include "cluster/dbconn.h"
#include "common/duration.h"
#include "common/error.h"
#include "engine/pgbackrest.h"
#include "restore_point/metadata_file.h"

namespace savr::restore_point {

// Creates the restore point `name` belonging to the backup `backup_label`.
// The caller has set the cluster up with primaries only, checked that the
// engine configuration files exist, and holds the restore point lock
// (CreateLockFile or WaitLockFileCreation in restore_point_state.h).
// `archive_timeout` bounds the wait for the closing WAL files.
Error CreateRestorePoint(const std::string& backup_label, const std::string& name, Duration archive_timeout);
// The same with the archive-push drop markers already looked for (their
// outcome from pgbackrest::ReportDropMarkers), instead of a round of its own.
Error CreateRestorePoint(const pgbackrest::DropMarkers& markers, const std::string& backup_label,
                         const std::string& name, Duration archive_timeout);

// Rows of the restore point functions, every value as text, ordered by
// content id.
struct DistributedRestorePointStruct {
  std::string ContentID;
  std::string RestoreLSN;
  static const dbconn::ColumnMap<DistributedRestorePointStruct>& Columns();
};
struct SwitchWALStruct {
  std::string ContentID;
  std::string SwitchWAL;    // the LSN the switch returned
  std::string WALFilename;  // the file the switch closed
  static const dbconn::ColumnMap<SwitchWALStruct>& Columns();
};
struct StatArchiverStruct {
  std::string ContentID;
  std::string LastArchivedWAL;
  static const dbconn::ColumnMap<StatArchiverStruct>& Columns();
};
struct ExtInfoStruct {
  std::string ExtSchema;
  std::string ExtVersion;
  static const dbconn::ColumnMap<ExtInfoStruct>& Columns();
};

// Everything after the drop marker check, on the open coordinator connection.
Error CreateRestorePointOnConnection(dbconn::DBConn& conn, const std::string& backup_label, const std::string& name,
                                     Duration archive_timeout);

// The steps, each on the open coordinator connection. `schema` is where the
// restore point functions live.
Result<std::string> CreateExtension(dbconn::DBConn& conn);
// The schema and version of the installed vt_pitr extension; no row (an
// error) when it is not installed. Changes nothing.
Result<ExtInfoStruct> InstalledExtension(dbconn::DBConn& conn);
Error CreateCheckpoint(dbconn::DBConn& conn);
Result<std::vector<DistributedRestorePointStruct>> CreateRestorePointFromConnection(dbconn::DBConn& conn,
                                                                                    const std::string& schema,
                                                                                    const std::string& name);
// Switches every instance to a new WAL file; each switch must lie at or
// after that instance's restore point.
Result<std::vector<SwitchWALStruct>> DoSwitchWAL(dbconn::DBConn& conn, const std::string& schema,
                                                 const std::vector<DistributedRestorePointStruct>& restore_points);
Error WaitWalSegmentsArchived(dbconn::DBConn& conn, const std::string& schema,
                              const std::vector<SwitchWALStruct>& switches, Duration timeout);
Result<bool> IsRestorePointArchived(dbconn::DBConn& conn, const std::string& schema,
                                    const std::vector<SwitchWALStruct>& switches);
// True when `last_archived` is the needed file or a later one. Besides WAL
// segments it may name a backup history file (taken as the segment it names),
// a partial segment or a timeline history file (not archived yet).
Result<bool> IsWALSegmentFileArchived(const std::string& needed, const std::string& last_archived);
Result<RestorePointMetadataMap> ConstructRestorePointMetadataMap(
    const std::vector<DistributedRestorePointStruct>& restore_points, const std::vector<SwitchWALStruct>& switches);

}  // namespace savr::restore_point
