#pragma once
// Promotion of the recovery cluster into a standalone cluster: every
// instance leaves recovery at the restore point it was restored to, the
// segment catalog is rewritten for the recovery cluster's own layout, and
// the settings that belonged to the copy are removed. A stopped cluster is
// started to promote and stopped again; a running read replica is restarted
// to promote exactly where it is paused and stays up.

#include <chrono>

#include "common/duration.h"
#include "common/error.h"
#include "recovery/recovery_config.h"
#include "restore_point/metadata_file.h"

namespace savr::recovery {

struct PromoteOptions {
  // The polling interval of every start, shutdown and promotion wait.
  Duration ClusterStatusPollFrequency = std::chrono::seconds(5);
};

Error DoPromote(const PromoteOptions& options);

// Starts the stopped cluster, whose instances each promote themselves at
// their recovery target, waits until every instance has left recovery,
// checks that each ended at the target restore point, and brings the catalog
// in line with the recovery cluster: from the segment configuration file
// when the stash holds an existing cluster's files, row by row otherwise.
// Without Read Replica mode the cluster is always stopped again afterwards.
Error UpdateVtSegmentConfiguration(bool stash_exists, bool read_replica, const RecoveryClusterConfig& config,
                                   const restore_point::RestorePointMetadataFile& target, Duration poll_interval);
// Removes the mirrors and makes every instance of the model the single
// primary of its content at its host, port and data directory.
Error UpdateVtSegConfigTable(const RecoveryClusterConfig& config);
// Replaces the catalog rows with those of the segment configuration file,
// which the coordinator's server reads itself.
Error RestoreVtSegConfigTableFromFile(const RecoveryClusterConfig& config);
// Copies every instance's stashed postgresql.conf and pg_hba.conf back.
Error RestoreStashedClusterConfigFiles();

}  // namespace savr::recovery
