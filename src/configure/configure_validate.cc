/*
 * Checks a finished configuration by running the engine's check command for the coordinator and
 * the segments. DoValidate is the entry: it loads the cluster if that has not happened yet and
 * then calls DoPgBackrestCheck.
 */
#include "configure/stages.h"

#include "cluster/report.h"
#include "cluster/setup.h"
#include "engine/engine_failure.h"
#include "engine/pgbackrest_commands.h"
#include "log/vtlog.h"

namespace savr {

// The engine's check needs existing stanzas and working WAL archiving, so on a fresh configuration
// it can only pass after both are set up.
Error DoPgBackrestCheck() {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  cluster::RemoteOutput output = cluster.GenerateAndExecuteCommand(
      "Validating configurations and connection to the repository", cluster::ScopeIncludeCoordinator,
      cluster::ContentTextGenerator([&](int content) {
        return pgbackrest::ValidateCommand(content, cluster.GetPortForContent(content),
                                           cluster.GetDirForContent(content), setup::VTDBVersion());
      }));
  return pgbackrest::ReportFailedEngineRun(output, {"Could not validate repository", "check", true},
                                           "validation error occurred on one or several segments");
}

Error DoValidate() {
  if (setup::VTDBCluster().ContentIDs.empty()) {
    if (Error err = setup::ConfigureCluster(false)) return err;
  }
  return DoPgBackrestCheck();
}
}  // namespace savr
