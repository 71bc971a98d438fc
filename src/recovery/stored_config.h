#pragma once
// The stored copy of the recovery cluster configuration, which every command
// on the recovery cluster rebuilds its cluster model from.

#include <string>

#include "common/error.h"
#include "recovery/recovery_config.h"

namespace savr::recovery {

// configure restore has stored its copy in the home.
bool StoredRecoveryClusterConfigExists();

// Reads the stored copy and makes the instances it describes the current
// cluster. The version must have been determined first.
Result<RecoveryClusterConfig> ConfigureFromStoredRecoveryClusterConfig();

// What a command on the recovery cluster starts from.
struct RecoveryClusterEntry {
  RecoveryClusterConfig Config;
  bool ReadReplica = false;
  std::string CoordinatorDir;
  int CoordinatorPort = 0;
};

// Determines the engine's version and makes the stored copy's instances the
// current cluster. Each command refuses to run without a stored copy in its
// own words before it enters.
Result<RecoveryClusterEntry> EnterRecoveryCluster();

}  // namespace savr::recovery
