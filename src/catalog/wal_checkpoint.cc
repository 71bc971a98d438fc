/*
 * Asks pg_controldata on the host of each content id, coordinator included, for the WAL file with
 * the last checkpoint's REDO point. The current cluster must be set before the call, and one
 * failed instance fails the whole result.
 */
#include "catalog/listing_text.h"
#include "catalog/wal_file.h"
#include "cluster/current.h"
#include "cluster/report.h"
#include "common/format.h"
#include "common/quote.h"
#include "common/system.h"
#include "common/text.h"

namespace savr::wal_file {

Result<std::map<int, std::string>> GetLastCheckpointWALFilesFromSegments() {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  std::string environment = ShellWord(Sys().Getenv("VTHOME") + "/vantari_path.sh");
  cluster::RemoteOutput output = cluster.GenerateAndExecuteCommand(
      "Getting last Checkpoint WAL files from recovery segments", cluster::ScopeIncludeCoordinator, [&](int content) {
        // Without pipefail the pipeline would end with awk's status, 0 even when pg_controldata
        // fails or grep finds no line.
        return Sprintf(
            "set -o pipefail; source %s && pg_controldata %s | grep \"Latest checkpoint's REDO WAL file\" | "
            "awk '{ print $6 }'",
            environment, ShellWord(cluster.GetDirForContent(content)));
      });
  if (output.NumErrors > 0) {
    return Error::New(setup::FormatClusterErrorFromOutput("Could not run pg_controldata", "pg_controldata", output));
  }
  std::map<int, std::string> files;
  for (const cluster::ShellCommand& command : output.Commands) {
    // Drops awk's newline, which would break the 24-character check of ConvertStringToWALFileName.
    files[command.Content] = TrimSpace(command.Stdout);
  }
  return files;
}

}  // namespace savr::wal_file
