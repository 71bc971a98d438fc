/*
 * Answers questions about the repository by running engine listings and reading their text line by
 * line. The restore point lookups run repo-ls on this host through ListLocally, while those for
 * the latest backup and the archived WAL run a command for every stanza and key the answers by
 * content id. Listings are not cached, so a lookup sees the repository as it is at that moment.
 * The order of lines carries meaning: functions that take the first or last line rely on the sort
 * asked of the engine and do not sort again.
 */
#include "catalog/repo_listing.h"

#include <regex>

#include "catalog/listing_text.h"
#include "cluster/current.h"
#include "cluster/report.h"
#include "common/format.h"
#include "common/text.h"
#include "engine/engine_failure.h"
#include "engine/pgbackrest_commands.h"
#include "log/vtlog.h"

namespace savr::catalog {
namespace {

// repo-ls for the coordinator's stanza, run here.
Result<std::string> ListLocally(const std::string& path, const std::string& options) {
  cluster::LocalOutput run = cluster::Exec().ExecuteLocalCommand(pgbackrest::RepoLsCommand(-1, path, options));
  if (run.Error) return pgbackrest::EngineError(run.Error, run.Output);
  return run.Output;
}

// "LABEL/NAME" split at the first slash; none for a label directory line.
std::optional<std::pair<std::string, std::string>> SplitCatalogLine(const std::string& line) {
  // "20220919-122516F/20220919-122530R" gives the label and the restore point name. A recursive
  // listing also prints the label directories themselves, and those lines have no slash.
  size_t slash = line.find('/');
  if (slash == std::string::npos) return std::nullopt;
  return std::make_pair(line.substr(0, slash), line.substr(slash + 1));
}

}  // namespace

Result<std::vector<std::string>> GetBackupsFromMetadataDir() {
  // The order is that of the text. An incremental label begins with its full backup's label, so it
  // sorts after that full backup and before the next one.
  Result<std::string> output = ListLocally(kRestorePointsDir, "--sort asc");
  if (!output.ok()) return output.error();
  return ListingLines(*output);
}

Result<std::string> GetLatestCompletedBackup() {
  Result<std::vector<std::string>> labels = GetBackupsFromMetadataDir();
  if (!labels.ok()) return labels.error();
  // back() on an empty vector is undefined, so an empty catalog has to leave here.
  if (labels->empty()) return Error::New("No backups found in the repository. Please perform a backup first");
  return labels->back();
}

Result<std::vector<std::string>> GetMetadataFiles(const std::string& label) {
  // The two listings differ in the shape of their lines: with a label they are bare names, without
  // one they are relative to the catalog root and carry "LABEL/". The two map functions below need
  // the second shape.
  Result<std::string> output = label.empty() ? ListLocally(kRestorePointsDir, "--sort asc --recurse")
                                             : ListLocally(std::string(kRestorePointsDir) + "/" + label, "--sort asc");
  if (!output.ok()) return output.error();
  return ListingLines(*output);
}

Result<std::map<std::string, std::vector<std::string>>> GetBackupToRestorePointsMap() {
  Result<std::vector<std::string>> lines = GetMetadataFiles("");
  if (!lines.ok()) return lines.error();
  std::map<std::string, std::vector<std::string>> table;
  for (const std::string& line : *lines) {
    // Names are appended in listing order, so each label's list stays ascending.
    if (auto parts = SplitCatalogLine(line)) table[parts->first].push_back(parts->second);
  }
  return table;
}

std::map<std::string, std::string> GetRestorePointToSubpathMap(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> table;
  for (const std::string& line : lines) {
    // If two labels hold the same restore point name, the later line replaces the earlier one.
    if (auto parts = SplitCatalogLine(line)) table[parts->second] = line;
  }
  return table;
}

Result<bool> RestorePointExists(const std::string& name) {
  // The engine does the matching through the filter option, so any text left after trimming means
  // the name was found.
  Result<std::string> output = ListLocally(kRestorePointsDir, "--recurse " + pgbackrest::ExactNameFilterOption(name));
  if (!output.ok()) return output.error();
  return !TrimSpace(*output).empty();
}

Result<std::string> GetImplicitBackupRestorePoint(const std::string& label) {
  // Needs a non-empty label: an empty one would list the whole catalog, and the first line would
  // then be a label directory.
  Result<std::vector<std::string>> names = GetMetadataFiles(label);
  if (!names.ok()) return names.error();
  if (names->empty()) return Error::New(Sprintf("no restore points exist for backup label %s", label));
  // Names begin with their time digits, so the first of the ascending list is the earliest.
  return names->front();
}

// Only builds the command; nothing runs here. ValidateLatestBackupDirOnRepo runs the same command
// for every stanza.
std::string GetBackupDirs(int content) { return pgbackrest::LatestCompletedBackupCommand(content); }

Error ValidateLatestBackupDirOnRepo(const std::optional<std::string>& expected) {
  // The expected label too must hold a completed backup on every stanza: an
  // engine run that ended well says nothing of what the repository kept.
  cluster::RemoteOutput output = setup::VTDBCluster().GenerateAndExecuteCommand(
      "Fetch Latest Backup directory from all segments", cluster::ScopeIncludeCoordinator,
      pgbackrest::LatestCompletedBackupCommand);
  // Failed runs must be sorted out before the output is read, or a stanza whose command failed
  // with no output would pass for one without a backup.
  if (Error err =
          pgbackrest::ReportFailedEngineRun(output, {"could not fetch repository backup folder content", "repo-ls"},
                                            "could not fetch repository backup folder content")) {
    return err;
  }
  // Stanzas are grouped by the label they reported, so agreement means a single key.
  std::map<std::string, std::vector<int>> contents_by_latest;
  for (const cluster::ShellCommand& command : output.Commands) {
    std::vector<std::string> lines = ListingLines(command.Stdout);
    // A stanza without a completed backup is filed under the empty text and so disagrees with
    // those that have one: if -1 and 0 print a label and 1 prints nothing, there are two keys and
    // the check fails.
    contents_by_latest[lines.empty() ? "" : lines.front()].push_back(command.Content);
  }
  if (contents_by_latest.size() > 1) {
    vtlog::Warn("Inconsistent latest backup directories found across segments");
    for (const auto& [directory, contents] : contents_by_latest) {
      std::string list;
      for (int content : contents) list += (list.empty() ? "" : " ") + std::to_string(content);
      vtlog::Warn("Backup Directory: %s \t ContentID : %s ", directory, "[" + list + "]");
    }
    return Error::New("latest backup directory is not consistent across segments");
  }
  std::string latest = contents_by_latest.empty() ? "" : contents_by_latest.begin()->first;
  // Without an expected label agreement is enough, even when every stanza reported none. With one,
  // that case fails here because the empty text differs from it.
  if (expected && *expected != latest) {
    return Error::New(
        Sprintf("latest backup directory was expected to be %s but %s was found instead", *expected, latest));
  }
  return {};
}

namespace {

// Every stanza's archive listing, newest first, keyed by content id.
Result<std::map<int, std::string>> ListArchives() {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  cluster::RemoteOutput output = cluster.GenerateAndExecuteCommandNoLogging(
      cluster::ScopeIncludeCoordinator,
      [](int content) { return pgbackrest::ListArchiveFilesCommand(content, setup::VTDBVersion()); });
  // One failed stanza fails the whole call, so callers do not get a partial map.
  if (Error err = pgbackrest::ReportFailedEngineRun(output, {"could not list repository content", "repo-ls"},
                                                    "could not list repository content")) {
    return err;
  }
  std::map<int, std::string> listings;
  for (const cluster::ShellCommand& command : output.Commands) listings[command.Content] = command.Stdout;
  return listings;
}

// Matches a 16-digit directory followed by a file whose 24 hex digits are directly followed by a
// dash, and captures the digits: "0000000100000000/000000010000000000000003-abc.gz" gives
// "000000010000000000000003". Directory lines, history files and names with something between
// digits and dash, such as ".partial", do not match. The pattern is compiled once, on first use.
const std::regex& SegmentFilePattern() {
  static const std::regex kSegmentFile("[0-9a-fA-F]{16}/([0-9a-fA-F]{24})-.*");
  return kSegmentFile;
}

}  // namespace

Result<std::map<int, std::string>> GetLatestArchivedWALNames() {
  Result<std::map<int, std::string>> listings = ListArchives();
  if (!listings.ok()) return listings.error();
  std::map<int, std::string> latest;
  // A stanza with no archived segment still gets an entry, with an empty name.
  for (const auto& [content, listing] : *listings) latest[content] = FilterLatestWALNamesFromOutput(listing);
  return latest;
}

std::vector<std::string> WALNamesInListing(const std::string& listing) {
  std::vector<std::string> names;
  for (const std::string& line : ListingLines(listing)) {
    std::smatch match;
    // A search rather than a full match, so the line may have leading directories. The match
    // points into line, hence the copy with str().
    if (std::regex_search(line, match, SegmentFilePattern())) names.push_back(match[1].str());
  }
  return names;
}

std::vector<std::string> HistoryFilesInListing(const std::string& listing) {
  static const std::regex kHistoryFile("[0-9a-fA-F]{8}\\.history");
  std::vector<std::string> names;
  for (const std::string& line : ListingLines(listing)) {
    std::string name = TrimSpace(line);
    // Here the full name must match, so a line with a directory in front, such as
    // "x/00000002.history", is left out.
    if (std::regex_match(name, kHistoryFile)) names.push_back(name);
  }
  return names;
}

std::string FilterLatestWALNamesFromOutput(const std::string& listing) {
  // Stops at the first segment file, passing over directory and history lines before it. The
  // result is the newest only if the listing was sorted that way.
  for (const std::string& line : ListingLines(listing)) {
    std::smatch match;
    if (std::regex_search(line, match, SegmentFilePattern())) return match[1].str();
  }
  return "";
}

}  // namespace savr::catalog
