/*
 * Rebuilds the current cluster from the stored recovery configuration when a command starts.
 * EnterRecoveryCluster determines the engine version, then reads and applies the stored copy, and
 * only then takes the coordinator's directory and port from the cluster that this set up.
 */
#include "recovery/stored_config.h"

#include "cluster/setup.h"
#include "common/system.h"
#include "home/directories.h"
#include "recovery/recovery_records.h"

namespace savr::recovery {

bool StoredRecoveryClusterConfigExists() { return Sys().PathExists(GetRecoveryClusterConfigFileCopy()); }

Result<RecoveryClusterConfig> ConfigureFromStoredRecoveryClusterConfig() {
  Result<RecoveryClusterConfig> config = ReadYamlFile(GetRecoveryClusterConfigFileCopy());
  if (!config.ok()) return config.error();
  if (Error err = ConfigureRecoveryCluster(*config)) return err;
  return config;
}

Result<RecoveryClusterEntry> EnterRecoveryCluster() {
  if (Error err = ConfigureVTDBVersionForRestore()) return err;
  Result<RecoveryClusterConfig> config = ConfigureFromStoredRecoveryClusterConfig();
  if (!config.ok()) return config.error();
  RecoveryClusterEntry entry;
  entry.Config = std::move(*config);
  entry.ReadReplica = IsReadReplicaEnabled();
  // Fetched after the configuration step, since that step makes the recovery instances the current
  // cluster.
  const cluster::Cluster& cluster = setup::VTDBCluster();
  entry.CoordinatorDir = cluster.GetDirForContent(-1);
  entry.CoordinatorPort = cluster.GetPortForContent(-1);
  return entry;
}

}  // namespace savr::recovery
