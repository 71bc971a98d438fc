/*
 * Strikes from a planned WAL removal whatever a completed or unfinished backup may still need. For
 * contents with paths to remove, the engine's info output and the listing of backup directories
 * are merged into one record per stanza. From that record comes a single limit, the lowest log
 * directory that must stay, and paths from there on leave the caller's table. A backup without a
 * usable WAL range protects everything above the lower bound, and a failed read returns an error
 * with the table unchanged.
 */
#include "retention/wal_guard.h"

#include <algorithm>
#include <set>

#include "catalog/info.h"
#include "catalog/listing_text.h"
#include "cluster/current.h"
#include "cluster/report.h"
#include "common/format.h"
#include "engine/pgbackrest_commands.h"
#include "log/vtlog.h"

namespace savr::retention {
namespace {

// On a tie the earlier candidate stays together with its reason, which is the one the warning
// shows.
void Lower(std::optional<ProtectedWal>& first, ProtectedWal candidate) {
  if (!first || candidate.LogDir < first->LogDir) first = std::move(candidate);
}

// The label's own time; labels that are no backup labels sort first.
std::string OwnTime(const std::string& label) {
  Result<std::string> time = segment_repo::GetBackupTimestamp(label);
  return time.ok() ? *time : "";
}

bool IsBackupLabel(const std::string& name) {
  return segment_repo::ValidateFullBackupLabel(name) || segment_repo::ValidateIncrementalBackupLabel(name);
}

// A failure reported for the run becomes an error here, so callers parse output only after a run
// that passed this check.
Result<cluster::RemoteOutput> RunOnContents(const std::vector<int>& contents, const std::string& summary,
                                            const std::string& command_name,
                                            const cluster::ContentTextGenerator& generator) {
  cluster::RemoteOutput output = setup::VTDBCluster().GenerateAndExecuteCommandFilterSegments(
      cluster::ScopeIncludeCoordinator, generator, std::set<int>(contents.begin(), contents.end()));
  if (Error err =
          setup::ReportFailedRun(output, {summary, command_name}, Sprintf("%s on one or several segments", summary))) {
    return err;
  }
  return output;
}

}  // namespace

std::optional<ProtectedWal> FirstProtectedLogDir(const std::string& lower, const StanzaBackups& stanza) {
  std::optional<ProtectedWal> first;
  // Past `lower` the WAL of a backup that ended by then is not needed to
  // restore it; a backup that had not ended needs everything from its start.
  auto protect_from = [&](const std::string& start_dir, const std::string& reason) {
    // Raising the start to `lower` loses nothing, as the removal begins above it. With lower
    // 0000000100000004 and a backup from 0000000100000002 to 0000000100000006, the limit is
    // 0000000100000004 and every chosen path stays.
    Lower(first, {std::max(start_dir, lower), reason});
  };
  std::string newest_stop;
  for (const segment_repo::Backup& backup : stanza.Completed) {
    std::optional<std::string> start = LogDirOfWalFile(backup.Archive.Start);
    std::optional<std::string> stop = LogDirOfWalFile(backup.Archive.Stop);
    if (!start || !stop) {
      // Such a backup adds nothing to newest_stop, but the limit is now at `lower`, the lowest it
      // can be, so the case after the loop cannot raise it.
      protect_from(lower, Sprintf("the engine shows no WAL range for backup %s", backup.Label));
      continue;
    }
    newest_stop = std::max(newest_stop, *stop);
    // A backup that stops in the `lower` directory itself needs no protection, since that
    // directory is not removed. An empty `lower` is below every stop, so then each backup with a
    // range protects from its start.
    if (*stop > lower) protect_from(*start, Sprintf("backup %s needs the WAL from %s on", backup.Label, *start));
  }
  // Comes after the loop because it needs the final newest_stop. With lower ending in 2 and the
  // newest stop ending in 5, this case keeps 5 and up; 3 and 4 may go unless a completed backup
  // needs them.
  if (stanza.Writing) {
    protect_from(newest_stop, newest_stop.empty()
                                  ? std::string("a backup is being written (or a failed run left its directory) and "
                                                "no completed backup bounds its start")
                                  : Sprintf("a backup is being written (or a failed run left its directory); it "
                                            "started after %s",
                                            newest_stop));
  }
  return first;
}

Result<std::map<int, StanzaBackups>> ReadStanzaBackups(const std::vector<int>& contents) {
  std::map<int, StanzaBackups> stanzas;
  if (contents.empty()) return stanzas;
  Result<cluster::RemoteOutput> infos = RunOnContents(contents, "could not read the backups of the stanzas",
                                                      "pgbackrest info", pgbackrest::InfoCommandSegment);
  if (!infos.ok()) return infos.error();
  for (const cluster::ShellCommand& command : infos->Commands) {
    Result<std::vector<segment_repo::Info>> info = catalog::UnmarshalAndValidateInfo(command.Stdout);
    if (!info.ok())
      return Error::Wrap(Sprintf("unable to read the backups of content %d", command.Content), info.error());
    stanzas[command.Content].Completed = info->front().Backups;
    stanzas[command.Content].Writing = info->front().BackupLockHeld;
  }
  // Runs after the info pass, which supplies the completed backups to compare with. The listing
  // can only turn Writing on; it never clears a lock seen above.
  Result<cluster::RemoteOutput> listings = RunOnContents(
      contents, "could not list the backup directories of the stanzas", "pgbackrest repo-ls",
      [](int content) { return pgbackrest::RepoLsCommand(content, "backup/" + pgbackrest::StanzaName(content), ""); });
  if (!listings.ok()) return listings.error();
  for (const cluster::ShellCommand& command : listings->Commands) {
    StanzaBackups& stanza = stanzas[command.Content];
    std::string newest_completed;
    for (const segment_repo::Backup& backup : stanza.Completed) {
      // With no completed backup this stays empty, so a directory whose label yields any time
      // counts as being written.
      newest_completed = std::max(newest_completed, OwnTime(backup.Label));
    }
    // A directory without a completed backup, newer than every completed
    // one: the engine is writing it, or a run that died left it.
    for (const std::string& name : catalog::ListingLines(command.Stdout)) {
      if (IsBackupLabel(name) && OwnTime(name) > newest_completed) stanza.Writing = true;
    }
  }
  return stanzas;
}

Error SpareWalOfBackups(const LogDirBounds& lower, WalDirTable& paths) {
  std::vector<int> contents;
  for (const auto& [content, list] : paths) {
    if (!list.empty()) contents.push_back(content);
  }
  Result<std::map<int, StanzaBackups>> stanzas = ReadStanzaBackups(contents);
  if (!stanzas.ok()) {
    return Error::Wrap("unable to find the WAL the backups still need, no WAL was removed", stanzas.error());
  }
  for (int content : contents) {
    auto bound = lower.find(content);
    // A content without a bound gets the empty string, which sorts before every directory name.
    // The at() call relies on the read having made an entry for each content passed to it.
    std::optional<ProtectedWal> kept =
        FirstProtectedLogDir(bound == lower.end() ? "" : bound->second, stanzas->at(content));
    if (!kept) continue;
    std::vector<std::string>& list = paths[content];
    // The predicate holds for paths that may go, so these move to the front and the rest are
    // erased from the list. With a limit ending in 5, paths ending in 3 and 4 remain to be
    // removed, while 5 and 6 are kept in the archive.
    auto spared = std::stable_partition(list.begin(), list.end(), [&](const std::string& path) {
      return path.substr(path.rfind('/') + 1) < kept->LogDir;
    });
    size_t count = static_cast<size_t>(list.end() - spared);
    if (count == 0) continue;
    list.erase(spared, list.end());
    vtlog::Warn("Keeping %d WAL log directories of stanza %s from %s on: %s", count, pgbackrest::StanzaName(content),
                kept->LogDir, kept->Reason);
  }
  return {};
}

}  // namespace savr::retention
