#pragma once
// Small facts about the recovery cluster on this host, shared by restore,
// read-replica, promote and info restore.

#include <string>

namespace savr::recovery {

// The Read Replica marker: "read_replica" in the state directory.
std::string ReadReplicaMarkerPath();
// The marker exists and can be read.
bool IsReadReplicaIsEnabled();

// The restore point of a promotion under way: "savr_promote.running" in the
// state directory, written once promote has rewritten the recovery targets
// and removed when the promotion has finished, so that a run that was
// interrupted (even killed) is finished by the next one.
std::string PromotionStatePath();
bool IsPromotionUnderWay();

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

}  // namespace savr::recovery
