#pragma once
// The stash: copies of an existing cluster's own configuration files and
// segment configuration, kept on every host so that promotion can put them
// back. An empty stash on the coordinator host means the recovery cluster
// was described by a file.

#include "common/error.h"

namespace savr::recovery {

// Stashes the segment configuration, then every instance's postgresql.conf
// and pg_hba.conf on its own host.
Error StashRecoveryClusterConfigFiles();
// The primary rows of the segment configuration, written by the coordinator's
// server into the stash (tab-separated text copy format).
Error StashVTSegConfigFile();
// Empties the stash on every host of the current cluster.
Error RemoveVtinitsystemConfigFiles();

}  // namespace savr::recovery
