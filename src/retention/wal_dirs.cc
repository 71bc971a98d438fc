/*
 * Turns two restore points of a backup into a set of WAL log directories and deletes those from
 * each stanza's archive. The order is fixed: recorded WAL file names become bounds per content,
 * the archive is listed, names strictly inside the bounds become repository paths, paths that
 * backups still need are struck out, and one shell loop per content removes what is left. Data
 * passes between the steps as maps keyed by content id. An error in any step before the removal
 * ends the run with nothing deleted.
 */
#include "retention/wal_dirs.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "catalog/listing_text.h"
#include "cluster/current.h"
#include "cluster/report.h"
#include "common/format.h"
#include "common/quote.h"
#include "engine/engine_failure.h"
#include "engine/pgbackrest_commands.h"
#include "log/vtlog.h"
#include "restore_point/metadata_file.h"
#include "restore_point/metadata_repository.h"
#include "retention/backup_sets.h"
#include "retention/wal_guard.h"

namespace savr::retention {
namespace {

constexpr size_t kWalFileNameLength = 24;
constexpr size_t kLogDirNameLength = 16;

// True for empty text, so callers test the length first. The lambda takes unsigned char because
// isxdigit is undefined for negative values.
bool AllHex(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Bounds and listed names are compared as strings, which follows their numeric order only when
// both use one letter case: 'a' would sort after 'F'.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

bool IsLogDirName(const std::string& name) { return name.size() == kLogDirNameLength && AllHex(name); }

std::string ArchivePath(int content) {
  return Sprintf("archive/%s/%s", pgbackrest::StanzaName(content), pgbackrest::ArchiveID(setup::VTDBVersion()));
}

}  // namespace

// For example, 00000001000000ab00000003 gives 00000001000000AB.
std::optional<std::string> LogDirOfWalFile(const std::string& wal) {
  if (wal.size() != kWalFileNameLength || !AllHex(wal)) return std::nullopt;
  return Upper(wal.substr(0, kLogDirNameLength));
}

Result<LogDirBounds> LogDirBoundsOf(const restore_point::RestorePointMetadataFile& file) {
  LogDirBounds recorded;
  for (const auto& [key, metadata] : file.Metadata) {
    Result<int> content = restore_point::ParseContentID(key);
    if (!content.ok()) return content.error();
    recorded[*content] = metadata.WALFilename;
  }
  LogDirBounds bounds;
  // Walking the cluster's contents rather than the recorded ones catches a content the file lacks;
  // recorded contents outside the cluster are dropped.
  for (int content : setup::VTDBCluster().ContentIDs) {
    auto entry = recorded.find(content);
    if (entry == recorded.end()) {
      return Error::New(Sprintf("restore point %s records no WAL file for content %d", file.RestorePointName, content));
    }
    std::optional<std::string> dir = LogDirOfWalFile(entry->second);
    if (!dir) {
      return Error::New(Sprintf("restore point %s records an invalid WAL file name %q for content %d",
                                file.RestorePointName, entry->second, content));
    }
    bounds[content] = *dir;
  }
  return bounds;
}

Result<WalRange> ReadWalRange(const std::string& label, const std::string& start, const std::string& end) {
  vtlog::Debug("Expiring WAL between %s and %s", start, end);
  // Equal times are refused as well, and before any metadata is read.
  if (RestorePointTime(start) >= RestorePointTime(end)) {
    return Error::New("starting restore point was found to be greater than or equal to the ending restore point");
  }
  WalRange range{label, start, end, {}, {}};
  // Each pair carries a pointer into range, so the loop fills Lower from the start point and Upper
  // from the end point.
  for (auto [name, bounds] : {std::pair{start, &range.Lower}, std::pair{end, &range.Upper}}) {
    Result<restore_point::RestorePointMetadataFile> file = restore_point::GetRestorePointMetadata(label, name);
    if (!file.ok()) return file.error();
    Result<LogDirBounds> read = LogDirBoundsOf(*file);
    if (!read.ok()) {
      return Error::Wrap(Sprintf("cannot bound the WAL to remove between %s and %s", start, end), read.error());
    }
    *bounds = std::move(*read);
  }
  return range;
}

Result<WalDirTable> GetWalDirList() {
  cluster::RemoteOutput output = setup::VTDBCluster().GenerateAndExecuteCommand(
      "running repo-ls on segments", cluster::ScopeIncludeCoordinator,
      [](int content) { return pgbackrest::RepoLsCommand(content, ArchivePath(content), ""); });
  if (Error err = pgbackrest::ReportFailedEngineRun(output, {"could not list the WAL archive", "pgbackrest repo-ls"},
                                                    "failed to execute repo-ls command on the archive")) {
    return err;
  }
  WalDirTable dirs;
  for (const cluster::ShellCommand& command : output.Commands) {
    // Indexing creates the entry even when the listing is empty, so a content with an empty
    // archive still appears in the table.
    std::vector<std::string>& list = dirs[command.Content];
    for (const std::string& line : catalog::ListingLines(command.Stdout)) {
      if (!line.empty() && line.find(".history") == std::string::npos) list.push_back(line);
    }
  }
  return dirs;
}

Result<WalDirTable> GetWalDirsToRemove(const LogDirBounds& lower, const LogDirBounds& upper, const WalDirTable& dirs,
                                       bool all) {
  WalDirTable paths;
  for (const auto& [content, names] : dirs) {
    std::vector<std::string>& chosen = paths[content];
    auto lo = lower.find(content);
    auto hi = upper.find(content);
    // Without this check the comparison below would dereference an end iterator. With `all` the
    // bounds may be missing, since the condition below then stops before it reads them.
    if (!all && (lo == lower.end() || hi == upper.end())) {
      return Error::New(Sprintf("no WAL bounds for content %d", content));
    }
    for (const std::string& name : names) {
      if (!IsLogDirName(name)) continue;
      // With bounds 0000000100000002 and 0000000100000005, the directories ending in 3 and 4 are
      // chosen. The two bounding directories stay, because they hold the WAL files the restore
      // points recorded. Only the comparison uses upper case; the path keeps the name as it was
      // listed.
      if (all || (Upper(name) > lo->second && Upper(name) < hi->second)) {
        chosen.push_back(Sprintf("%s/%s", ArchivePath(content), name));
      }
    }
  }
  return paths;
}

std::string RepoRmLoop(int content, const std::vector<std::string>& paths, const std::string& options) {
  std::string words;
  for (const std::string& path : paths) words += (words.empty() ? "" : " ") + ShellWord(path);
  std::string command = pgbackrest::RepoRmCommand(content, options);
  if (!options.empty()) command += " ";
  // A shell loop returns the status of its last round, so without the exit an earlier failed
  // removal would go unnoticed.
  return Sprintf("for i in %s; do %s\"$i\" || exit 1; done", words, command);
}

Error RemoveWalDirs(const WalDirTable& paths) {
  vtlog::Verbose("run repo-rm to delete wal directories");
  std::set<int> contents;
  for (const auto& [content, list] : paths) {
    if (!list.empty()) contents.insert(content);
  }
  // Nothing to remove counts as success and starts no remote run.
  if (contents.empty()) return {};
  cluster::RemoteOutput output = setup::VTDBCluster().GenerateAndExecuteCommandFilterSegments(
      cluster::ScopeIncludeCoordinator,
      [&](int content) {
    auto entry = paths.find(content);
    if (entry == paths.end() || entry->second.empty()) return std::string();
    std::string text = RepoRmLoop(content, entry->second, "--recurse");
    vtlog::Debug("%s", text);
    return text;
      },
      contents);
  return pgbackrest::ReportFailedEngineRun(output, {"could not remove wal directories", "pgbackrest repo-rm"},
                                           "failed to execute repo-rm command on the archive");
}

Error RemoveWalBetween(const WalRange& range) {
  Result<WalDirTable> dirs = GetWalDirList();
  if (!dirs.ok()) return dirs.error();
  Result<WalDirTable> paths = GetWalDirsToRemove(range.Lower, range.Upper, *dirs, false);
  if (!paths.ok()) return paths.error();
  // This has to stand between choosing and removing: it shortens the path lists in place, and its
  // error return is what stops the removal when the backups cannot be read.
  if (Error err = SpareWalOfBackups(range.Lower, *paths)) return err;
  return RemoveWalDirs(*paths);
}

Error ExpireRestorePointRange(const std::string& label, const std::string& start, const std::string& end) {
  Result<WalRange> range = ReadWalRange(label, start, end);
  if (!range.ok()) return range.error();
  return RemoveWalBetween(*range);
}

}  // namespace savr::retention
