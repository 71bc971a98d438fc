#pragma once
// Read Replica mode of the recovery cluster: when started, every instance
// runs as a hot standby paused at the restore point the cluster was restored
// to and serves queries from a snapshot consistent across the cluster.
// Enabling rewrites the settings of every instance and leaves the marker;
// disabling puts the recovery target back. Neither starts or stops servers.

#include "common/error.h"

namespace savr::recovery {

// Switches the settings of every instance to Read Replica mode at the
// restore point recovery_target_name names, and creates the marker. Nothing
// changes when the marker exists already.
Error DoEnableReadReplica();

// Points recovery_target_name at the restore point the replica pauses on,
// clears the Read Replica settings and removes the marker. Refused while the
// coordinator's server runs.
Error DoDisableReadReplica();

}  // namespace savr::recovery
