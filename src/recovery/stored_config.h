#pragma once
// The stored copy of the recovery cluster configuration, which every command
// on the recovery cluster rebuilds its cluster model from.

#include "common/error.h"
#include "recovery/recovery_config.h"

namespace savr::recovery {

// configure restore has stored its copy in the home.
bool StoredRecoveryClusterConfigExists();

// Reads the stored copy and makes the instances it describes the current
// cluster. The version must have been determined first.
Result<RecoveryClusterConfig> ConfigureFromStoredRecoveryClusterConfig();

}  // namespace savr::recovery
