#pragma once
// What this host sees of the recovery cluster's servers and directories,
// without asking a server: shared by restore, read-replica, promote and
// info restore.

#include <string>

#include "common/error.h"

namespace savr::recovery {

// The first instance of the current cluster (the coordinator) is in
// recovery: recovery.signal for major version 7 or later, otherwise
// recovery.conf without recovery.done.
bool ClusterIsInRecovery();

// A server runs in the data directory: its postmaster.pid names a live process.
bool IsPostgresRunning(const std::string& data_dir);

// The shell line that points the database utilities at the coordinator's
// data directory (COORDINATOR_DATA_DIRECTORY, or MASTER_DATA_DIRECTORY on
// major version 6); empty for another version.
std::string ExportCoordinatorDataDirString(const std::string& data_dir);

// Whether the directory has no entries; an error when it cannot be opened.
Result<bool> IsDirEmpty(const std::string& directory);

}  // namespace savr::recovery
