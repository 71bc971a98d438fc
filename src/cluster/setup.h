#pragma once
// Setting up the primary cluster for a command: connect to the coordinator,
// load the instances, pass the version gate. Holds the process-wide current
// cluster and version that every later step reads.

#include <string>

#include "cluster/cluster.h"
#include "cluster/dbconn.h"
#include "cluster/version.h"
#include "common/error.h"

namespace savr::setup {

// The current cluster and its version, set once per command before any
// per-instance work (here or by the recovery cluster setup), read afterwards.
cluster::Cluster& VTDBCluster();
dbconn::VTDBVersion& VTDBVersion();

// "error occurred while getting cluster info: error connecting to db: <message>",
// of kind ErrorKind::kDBConnection.
Error DBConnectionError(const std::string& message);

// Connects to "postgres" on the coordinator from the client environment,
// reads the segment configuration (with mirrors and standby when
// include_mirrors), sets VTDBCluster, passes the version gate, sets
// VTDBVersion. A failed gate leaves VTDBCluster set.
Error ConfigureCluster(bool include_mirrors);

// Accepts 6.27.1 up to any 6.x and 7.3.0 or later; SAVR_BYPASS_VTDB_VERSION_CHECK
// set to exactly "true" accepts anything.
Error CheckVersionCompatibility(const dbconn::VTDBVersion& version);

}  // namespace savr::setup
