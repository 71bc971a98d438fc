#pragma once
// Setting up the primary cluster for a command: connect to the coordinator,
// load the instances, pass the version gate, and make the result the current
// cluster (cluster/current.h).

#include <string>

#include "cluster/cluster.h"
#include "cluster/current.h"
#include "cluster/dbconn.h"
#include "cluster/version.h"
#include "common/error.h"

namespace savr::setup {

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
