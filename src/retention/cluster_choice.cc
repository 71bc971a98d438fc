/*
 * Sets up the primary cluster for an expire command and turns to the stored recovery cluster only
 * when that setup fails with kDBConnection.
 */
#include "retention/cluster_choice.h"

#include "cluster/setup.h"
#include "log/vtlog.h"
#include "recovery/stored_config.h"

namespace savr::retention {

Error ConfigurePrimaryOrDRCluster() {
  return ConfigurePrimaryOrDRCluster([] { return setup::ConfigureCluster(false); });
}

Error ConfigurePrimaryOrDRCluster(const std::function<Error()>& configure_primary) {
  Error err = configure_primary();
  // Other failures are returned unchanged, without trying the recovery cluster.
  if (err && err.Is(ErrorKind::kDBConnection)) return ConfigureDRClusterBasedOnError(err);
  return err;
}

Error ConfigureDRClusterBasedOnError(const Error& connection_error) {
  if (!recovery::StoredRecoveryClusterConfigExists()) {
    // The general message below replaces the connection error, which goes to the verbose log
    // alone.
    vtlog::Verbose("%s", connection_error.Message());
    return Error::New(
        "Cannot run expire when the Primary Cluster is not up or the Recovery Cluster has not been configured");
  }
  vtlog::Info("The Primary Cluster cannot be reached (%s); running expire through the Recovery Cluster",
              connection_error.Message());
  Result<recovery::RecoveryClusterEntry> entry = recovery::EnterRecoveryCluster();
  return entry.ok() ? Error() : entry.error();
}

}  // namespace savr::retention
