// The empty markers archive-push leaves in the state directory when it had
// to drop WAL: their presence means the content's WAL archive has a gap.

#include "cluster/current.h"
#include "common/format.h"
#include "common/quote.h"
#include "engine/pgbackrest.h"
#include "engine/pgbackrest_commands.h"
#include "home/directories.h"
#include "log/vtlog.h"

namespace savr::pgbackrest {
namespace {

std::string MarkerPath(int content) { return GetStateDir() + "/" + ArchivePushDropMarkerName(content); }

}  // namespace

std::string ArchivePushDropMarkerName(int content) {
  return StanzaName(content) + "-archive-push-dropped-file";
}

DropMarkers CheckForArchivePushDropNotification() {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  cluster::RemoteOutput output = cluster.GenerateAndExecuteCommand(
      "Checking for archive push drop notification files", cluster::ScopeIncludeCoordinator,
      [](int content) { return "! test -e " + ShellWord(MarkerPath(content)); });
  DropMarkers found;
  if (output.NumErrors == 0) return found;
  for (size_t k = 0; k < output.FailedCommands.size(); ++k) {
    int content = output.FailedCommand(k).Content;
    found.Contents.insert(content);
    vtlog::Verbose("Archive push drop notification file found at %s on segment %d on host %s", MarkerPath(content),
                   content, cluster.GetHostForContent(content));
  }
  found.Error = Error::New("archive push drop notification file(s) were found");
  return found;
}

DropMarkers RemoveArchivePushDropNotifications() {
  DropMarkers found = CheckForArchivePushDropNotification();
  if (!found.Error) return found;
  vtlog::Warn("Archive push drop notification file(s) found. Removing them before starting backup.");
  const cluster::Cluster& cluster = setup::VTDBCluster();
  cluster::RemoteOutput output = cluster.GenerateAndExecuteCommandFilterSegments(
      cluster::ScopeIncludeCoordinator, [](int content) { return "rm -f " + ShellWord(MarkerPath(content)); },
      found.Contents);
  cluster.CheckClusterError(output, "Unable to remove archive push drop notification files", [](int content) {
    return "Unable to remove archive push drop notification file at " + MarkerPath(content);
  });
  found.Error = output.NumErrors == 0 ? Error() : Error::New("unable to remove archive push drop notification files");
  return found;
}

Error RecreateArchivePushDropNotifications(const std::set<int>& contents) {
  vtlog::Verbose("Recreating archive push drop notification files");
  const cluster::Cluster& cluster = setup::VTDBCluster();
  cluster::RemoteOutput output = cluster.GenerateAndExecuteCommandFilterSegments(
      cluster::ScopeIncludeCoordinator, [](int content) { return "touch " + ShellWord(MarkerPath(content)); },
      contents);
  cluster.CheckClusterError(output, "Unable to recreate archive push drop notification files", [](int content) {
    return "Unable to recreate archive push drop notification file " + MarkerPath(content);
  });
  if (output.NumErrors == 0) return {};
  return Error::New("unable to recreate archive push drop notification files");
}

}  // namespace savr::pgbackrest
