#pragma once
// The choice of the restore point a restore goes to, and the checks made on
// it against the restore point catalog in the repository.

#include <string>
#include <vector>

#include "common/error.h"
#include "restore_point/metadata_file.h"

namespace savr::recovery {

using restore_point::RestorePointMetadataFile;

// The restore point named by --restore-point ("latest" for the newest one).
Result<RestorePointMetadataFile> GetRestorePointDetails(const std::string& restore_point);
// The last restore point of the last backup label in the catalog.
Result<RestorePointMetadataFile> GetLatestRestorePointMetadata();
// The restore point a time asks for: the newest one made at or before it
// (its name's time, local as the time given, "YYYYMMDD-HHMMSS" or
// "YYYY-MM-DD HH:MM:SS"). Says at INFO which one and why; refuses a time
// before every restore point, naming the oldest.
Result<std::string> ChooseRestorePointAtOrBefore(const std::string& time);
// The same with the catalog's lines already listed (GetMetadataFiles("")).
Result<std::string> ChooseRestorePointAtOrBeforeIn(const std::vector<std::string>& catalog_lines,
                                                   const std::string& time);
// The requested restore point must not be older than the last one restored
// (compared by the time before the first "R" of each name).
Error ValidateRestorePoint(const std::string& requested, const std::string& last);
// Walks the chain of previous restore points back from the target to the
// starting restore point: a missing link means WAL replay cannot get there.
// Installs the catalog's name-to-location table for label-less reads.
Error CheckRecoveryTargetReachable(const std::string& start, const RestorePointMetadataFile& target);
// The same walk with the catalog's lines already listed (GetMetadataFiles("")).
Error CheckRecoveryTargetReachableIn(const std::vector<std::string>& catalog_lines, const std::string& start,
                                     const RestorePointMetadataFile& target);

}  // namespace savr::recovery
