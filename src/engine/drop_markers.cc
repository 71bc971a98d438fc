// The empty markers archive-push leaves in the state directory when it had
// to drop WAL: their presence means the content's WAL archive has a gap.

#include <string_view>
#include <vector>

#include "cluster/current.h"
#include "common/format.h"
#include "common/quote.h"
#include "engine/pgbackrest.h"
#include "engine/pgbackrest_commands.h"
#include "home/directories.h"
#include "home/state_files.h"
#include "log/vtlog.h"

namespace savr::pgbackrest {
namespace {

// The path is built on this host and used in commands on the instances' hosts, so the state
// directory must have the same path on them.
std::string MarkerPath(int content) { return StateFilePath(ArchivePushDropMarkerName(content)); }

// Fails exactly when the marker exists (or the test could not be run at all).
std::string MarkerAbsentCommand(int content) { return "! test -e " + ShellWord(MarkerPath(content)); }

}  // namespace

std::string ArchivePushDropMarkerName(int content) {
  return StanzaName(content) + state_file::kArchivePushDroppedSuffix;
}

// An empty set returns with no error. Otherwise the error doubles as the sign that markers were
// found, which RemoveArchivePushDropNotifications tests.
DropMarkers ReportDropMarkers(const std::set<int>& contents) {
  DropMarkers found{contents, {}};
  if (contents.empty()) return found;
  const cluster::Cluster& cluster = setup::VTDBCluster();
  for (int content : contents) {
    vtlog::Verbose("Archive push drop notification file found at %s on segment %d on host %s", MarkerPath(content),
                   content, cluster.GetHostForContent(content));
  }
  found.Error = Error::New("archive push drop notification file(s) were found");
  return found;
}

DropMarkers CheckForArchivePushDropNotification() {
  cluster::RemoteOutput output = setup::VTDBCluster().GenerateAndExecuteCommand(
      "Checking for archive push drop notification files", cluster::ScopeIncludeCoordinator, MarkerAbsentCommand);
  std::set<int> contents;
  // The test is negated, so a failed command means a marker. One that could not run lands here too
  // and is reported as a gap rather than passed over.
  for (size_t k = 0; k < output.FailedCommands.size(); ++k) contents.insert(output.FailedCommand(k).Content);
  return ReportDropMarkers(contents);
}

// Joins two checks in one round of commands. If content 2 has no configuration file, its command
// stops at && without kConfigFoundMarker in the output and counts as a configuration failure; if
// content 1 has the file and a drop marker, the text is there and 1 goes into the set. The set is
// returned without the message per marker that ReportDropMarkers logs.
Result<std::set<int>> CheckConfigAndFindDropMarkers() {
  vtlog::Verbose("Checking for pgbackrest conf files");
  cluster::RemoteOutput output = setup::VTDBCluster().GenerateAndExecuteCommand(
      "Checking for archive push drop notification files", cluster::ScopeIncludeCoordinator,
      [](int content) { return ConfigFoundCommand(content) + " && " + MarkerAbsentCommand(content); });
  std::vector<cluster::ShellCommand> config_failures;
  std::set<int> markers;
  for (size_t k = 0; k < output.FailedCommands.size(); ++k) {
    const cluster::ShellCommand& failed = output.FailedCommand(k);
    // A failure after the marker is the drop marker's, one without it the file's.
    if (failed.Stdout.find(kConfigFoundMarker) == std::string::npos) {
      config_failures.push_back(failed);
    } else {
      markers.insert(failed.Content);
    }
  }
  // A configuration error wins: markers found in the same round are then not returned.
  if (Error err = ConfigCheckError(config_failures)) return err;
  return markers;
}

// Takes the result of a check, whose error means that markers were found; the error returned here
// means that the removal failed. Contents is kept in full even then, so the same set can go to
// RecreateArchivePushDropNotifications.
DropMarkers RemoveArchivePushDropNotifications(const DropMarkers& found) {
  if (!found.Error) return found;
  vtlog::Warn("Archive push drop notification file(s) found. Removing them before starting backup.");
  const cluster::Cluster& cluster = setup::VTDBCluster();
  // rm -f succeeds on a missing file, so a content listed only because its test could not run does
  // not fail for lack of a marker.
  cluster::RemoteOutput output = cluster.GenerateAndExecuteCommandFilterSegments(
      cluster::ScopeIncludeCoordinator, [](int content) { return "rm -f " + ShellWord(MarkerPath(content)); },
      found.Contents);
  cluster.CheckClusterError(output, "Unable to remove archive push drop notification files", [](int content) {
    return "Unable to remove archive push drop notification file at " + MarkerPath(content);
  });
  return {found.Contents,
          output.NumErrors == 0 ? Error() : Error::New("unable to remove archive push drop notification files")};
}

// touch keeps a marker that is already there, so the set may include contents whose marker was not
// removed.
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
