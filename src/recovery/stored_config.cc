#include "recovery/stored_config.h"

#include "common/system.h"
#include "home/directories.h"

namespace savr::recovery {

bool StoredRecoveryClusterConfigExists() { return Sys().PathExists(GetRecoveryClusterConfigFileCopy()); }

Result<RecoveryClusterConfig> ConfigureFromStoredRecoveryClusterConfig() {
  Result<RecoveryClusterConfig> config = ReadYamlFile(GetRecoveryClusterConfigFileCopy());
  if (!config.ok()) return config.error();
  if (Error err = ConfigureRecoveryCluster(*config)) return err;
  return config;
}

}  // namespace savr::recovery
