/*
 * Creates the engine's stanzas and checks that the repository suits this cluster before archiving
 * relies on it. DoPgbackrestStanza runs the steps in order: create the stanzas, compare WAL
 * timelines, test the mirrors' access if there are mirrors, and push the timeline history files.
 * The remote steps share one shape: build a command for each content, run them over the cluster
 * and hand the output to ReportFailedEngineRun.
 */
#include "configure/stages.h"

#include <future>
#include <map>

#include "catalog/repo_listing.h"
#include "catalog/wal_file.h"
#include "cluster/report.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "common/quote.h"
#include "common/system.h"
#include "engine/engine_failure.h"
#include "engine/pgbackrest_commands.h"
#include "home/directories.h"
#include "log/vtlog.h"

namespace savr {
namespace {

const cluster::ScopeBits kAllContents = cluster::ScopeIncludeCoordinator;

Error CreateStanzas() {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  cluster::RemoteOutput output = cluster.GenerateAndExecuteCommand(
      "Running create-stanza command", kAllContents, cluster::ContentTextGenerator([&](int content) {
        return pgbackrest::StanzaCommand(content, cluster.GetPortForContent(content), cluster.GetDirForContent(content),
                                         setup::VTDBVersion());
      }));
  return pgbackrest::ReportFailedEngineRun(output, {"Could not create stanza", "stanza-create", true},
                                           "could not configure stanza for one or several segments");
}

bool HasMirror(const cluster::Cluster& cluster, int content) {
  // The second instance listed for a content is taken as its mirror, and one with an empty host
  // name counts as none. The size is tested before the index is used; an unknown content gives
  // false.
  auto instances = cluster.ByContent.find(content);
  return instances != cluster.ByContent.end() && instances->second.size() > 1 && !instances->second[1].Hostname.empty();
}

}  // namespace

// Takes the timeline out of each content's latest archived WAL name, whose first eight hex digits
// hold it: 000000020000000000000005 is timeline 2. A content with nothing archived is left out of
// the map.
Result<std::map<int, uint32_t>> GetLatestArchivedTimelines() {
  Result<std::map<int, std::string>> names = catalog::GetLatestArchivedWALNames();
  if (!names.ok()) return names.error();
  std::map<int, uint32_t> timelines;
  for (const auto& [content, name] : *names) {
    if (name.empty()) continue;
    Result<wal_file::Name> parsed = wal_file::ConvertStringToWALFileName(name);
    if (!parsed.ok()) return parsed.error();
    timelines[content] = parsed->TimelineID;
  }
  return timelines;
}

Error CheckConflictingTimelines() {
  // Two reads that do not depend on each other: the repository's listing
  // runs while the instances are asked, each failure reported as before.
  std::future<Result<std::map<int, uint32_t>>> archiving = std::async(std::launch::async, GetLatestArchivedTimelines);
  Result<std::map<int, std::string>> current = wal_file::GetLastCheckpointWALFilesFromSegments();
  // Waits for the listing before either error is returned. When both reads fail, the instances'
  // error is the one reported.
  Result<std::map<int, uint32_t>> archived = archiving.get();
  if (!current.ok()) return current.error();
  if (!archived.ok()) return archived.error();
  for (const auto& [content, name] : *current) {
    Result<wal_file::Name> parsed = wal_file::ConvertStringToWALFileName(name);
    if (!parsed.ok()) return parsed.error();
    auto found = archived->find(content);
    uint32_t archived_timeline = found == archived->end() ? 0 : found->second;
    // The repository must be strictly behind the instance. Repository 1 and instance 2 pass; 2 and
    // 2 conflict, since WAL of the same timeline is already there. A content with nothing archived
    // counts as 0, below PostgreSQL's first timeline, 1.
    if (archived_timeline >= parsed->TimelineID) {
      return Error::New(Sprintf("%s for segment %d. Current segment timeline: %d, found in the repository: %d\n%s",
                                "Conflicting timeline detected in the repository", content, parsed->TimelineID,
                                archived_timeline,
                                "Please fix archiving in your repository. Make sure that Primary cluster is not "
                                "running and contact support to remove conflicting wal files."));
    }
  }
  return {};
}

Error CheckIfMirrorsHaveRepoAccess() {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  std::vector<cluster::ShellCommand> commands = cluster.GenerateSSHCommandListForMirrors(
      cluster::ScopeOnSegments,
      cluster::ContentTextGenerator([](int content) { return pgbackrest::RepoLsCommand(content, "", ""); }));
  cluster::RemoteOutput output = cluster::Exec().ExecuteClusterCommand(cluster::ScopeOnSegments, commands);
  for (const cluster::ShellCommand& command : output.Commands) {
    // A listing without output counts as no access even if the command succeeded, so the
    // repository must already hold something; DoPgbackrestStanza creates the stanzas first. The
    // first such mirror ends the check.
    if (command.Stdout.empty()) {
      return pgbackrest::EngineError(
          Error::New(Sprintf("the mirror with content %d is unable to access the repository", command.Content)),
          command.Stderr);
    }
  }
  // Catches the commands that printed something and failed all the same.
  return pgbackrest::ReportFailedEngineRun(output, {"Unable to access the repository", "check repository connectivity"},
                                           "repository connection error occurred on one or several segments");
}

std::string ArchiveHistoryFilesCommand(const std::string& vthome, const std::string& data_dir, int content) {
  // The loop runs in its own sh, so its values are quoted for that shell and
  // the whole loop once more as one word of the outer one.
  std::string loop = Sprintf(
      "for file; \\\ndo \\\n\tpgbackrest --stanza=%s --config=%s --pg1-path %s \\\n\t--archive-async=n "
      "archive-push \"$file\"; \\\ndone \\\n",
      pgbackrest::StanzaName(content), ShellWord(ConfigFilePath(content)), ShellWord(data_dir));
  // find appends the files it found after the second "sh", which becomes $0 of the inner shell;
  // "for file" without a list then walks those arguments. The name pattern is quoted so that find,
  // not the shell, expands it.
  return Sprintf("\nsource %s; \\\nfind %s -name \"*.history\" \\\n-exec sh -c %s sh {} \\+",
                 ShellWord(vthome + "/vantari_path.sh"), ShellWord(data_dir), ShellWord(loop));
}

Error ArchiveTimelineHistoryFiles() {
  vtlog::Debug("Archiving the history files");
  const cluster::Cluster& cluster = setup::VTDBCluster();
  // Read once on this host and put into the command of each content, so the installation path has
  // to be the same on all hosts.
  std::string vthome = Sys().Getenv("VTHOME");
  cluster::RemoteOutput output = cluster.GenerateAndExecuteCommand(
      "Archiving timeline history file(s)", kAllContents, cluster::ContentTextGenerator([&](int content) {
        return ArchiveHistoryFilesCommand(vthome, cluster.GetDirForContent(content), content);
      }));
  return pgbackrest::ReportFailedEngineRun(
      output, {"could not archive timeline history file", "archive-push", false, vtlog::kInfo},
      "could not archive timeline history file");
}

Error DoPgbackrestStanza() {
  vtlog::Info("Creating pgbackrest stanzas for the VTDB primary cluster");
  if (setup::VTDBCluster().ContentIDs.empty()) {
    if (Error err = setup::ConfigureCluster(true)) return err;
  }
  // The order matters: archive-push needs the stanza, and the timeline check has to pass before
  // anything of this cluster is pushed into the repository.
  if (Error err = CreateStanzas()) return err;
  if (Error err = CheckConflictingTimelines()) return err;
  // Content 0 speaks for the whole cluster: if it has no mirror, the mirror check is skipped for
  // the other contents too.
  if (HasMirror(setup::VTDBCluster(), 0)) {
    if (Error err = CheckIfMirrorsHaveRepoAccess()) return err;
    vtlog::Verbose("Successfully verified mirrors connectivity to the repository.");
  }
  return ArchiveTimelineHistoryFiles();
}
}  // namespace savr
