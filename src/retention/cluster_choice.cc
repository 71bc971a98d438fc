#include "retention/cluster_choice.h"

#include "cluster/setup.h"
#include "common/system.h"
#include "home/directories.h"
#include "log/vtlog.h"
#include "recovery/recovery_config.h"

namespace savr::retention {

Error ConfigurePrimaryOrDRCluster() {
  return ConfigurePrimaryOrDRCluster([] { return setup::ConfigureCluster(false); });
}

Error ConfigurePrimaryOrDRCluster(const std::function<Error()>& configure_primary) {
  Error err = configure_primary();
  if (err && err.Is(ErrorKind::kDBConnection)) return ConfigureDRClusterBasedOnError(err);
  return err;
}

Error ConfigureDRClusterBasedOnError(const Error& connection_error) {
  if (!Sys().PathExists(GetRecoveryClusterConfigFileCopy())) {
    vtlog::Verbose("%s", connection_error.Message());
    return Error::New(
        "Cannot run expire when the Primary Cluster is not up or the Recovery Cluster has not been configured");
  }
  vtlog::Info("The Primary Cluster cannot be reached (%s); running expire through the Recovery Cluster",
              connection_error.Message());
  if (Error err = recovery::ConfigureVTDBVersionForRestore()) return err;
  Result<recovery::RecoveryClusterConfig> config = recovery::ReadYamlFile(GetRecoveryClusterConfigFileCopy());
  if (!config.ok()) return config.error();
  return recovery::ConfigureRecoveryCluster(*config);
}

}  // namespace savr::retention
