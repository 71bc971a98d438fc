#pragma once
// Creation of a restore point of the whole cluster: one name recorded at one
// consistent moment in the WAL of every instance, waited on until every
// instance has archived the WAL file that holds it, then recorded in the
// repository and as the last restore point.

#include <string>

#include "common/duration.h"
#include "common/error.h"

namespace savr::restore_point {

// Creates the restore point `name` belonging to the backup `backup_label`.
// The caller has set the cluster up with primaries only, checked that the
// engine configuration files exist, and holds the restore point lock
// (CreateLockFile or WaitLockFileCreation in restore_point_state.h).
// `archive_timeout` bounds the wait for the closing WAL files.
Error CreateRestorePoint(const std::string& backup_label, const std::string& name, Duration archive_timeout);

}  // namespace savr::restore_point
