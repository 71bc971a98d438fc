#pragma once
// The script that deletes the data of the mirrors (and of the standby
// coordinator) an existing cluster gives up when it becomes the recovery
// cluster. Written only; the program never runs it.

#include <string>

#include "cluster/cluster.h"
#include "common/error.h"

namespace savr::recovery {

// Writes the script for the cluster, read with its mirrors, and returns its
// path.
Result<std::string> GenerateDeleteMirrorsScript(const cluster::Cluster& with_mirrors);

}  // namespace savr::recovery
