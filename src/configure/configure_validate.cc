#include "configure/stages.h"

#include "cluster/report.h"
#include "cluster/setup.h"
#include "engine/engine_failure.h"
#include "engine/pgbackrest_commands.h"
#include "log/vtlog.h"

namespace savr {

Error DoPgBackrestCheck() {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  cluster::RemoteOutput output = cluster.GenerateAndExecuteCommand(
      "Validating configurations and connection to the repository", cluster::ScopeIncludeCoordinator,
      cluster::ContentTextGenerator([&](int content) {
        return pgbackrest::ValidateCommand(content, cluster.GetPortForContent(content),
                                           cluster.GetDirForContent(content), setup::VTDBVersion());
      }));
  if (output.NumErrors == 0) return {};
  vtlog::Verbose(setup::FormatPgbackrestClusterErrorFromOutput("Could not validate repository", "check", output));
  return pgbackrest::EngineClusterError("validation error occurred on one or several segments", output.Commands);
}

Error DoValidate() {
  if (setup::VTDBCluster().ContentIDs.empty()) {
    if (Error err = setup::ConfigureCluster(false)) return err;
  }
  return DoPgBackrestCheck();
}
}  // namespace savr
