/*
 * Builds the JSON form of the backup report, which also feeds the metrics. BackupStatusReport
 * gathers the stanza listings, the restore point table and the restore points' metadata into one
 * RepositoryStatus, has BackupInfoDocument shape it into a document, and returns that as text or
 * as metrics. The coordinator's stanza decides which backups appear; the other stanzas contribute
 * status, times and sizes. The time window limits the backups and both ages, but not the archive
 * ranges.
 */
#include "reporting/backup_info_json.h"

#include <algorithm>

#include "catalog/info.h"
#include "catalog/repo_listing.h"
#include "common/system.h"
#include "engine/pgbackrest_commands.h"
#include "reporting/metrics.h"
#include "reporting/status_document.h"
#include "restore_point/metadata_file.h"
#include "restore_point/metadata_repository.h"

namespace savr::reporting {
namespace {

using nlohmann::json;
using segment_repo::Backup;

// The backup as every stanza holds it: one entry per stanza, with the
// earliest start, latest stop and summed sizes of the stanzas that list it.
json BackupEntry(const Backup& backup, const std::map<int, segment_repo::Info>& stanzas) {
  // Times start from the given backup, sizes from zero: the caller takes the backup from the
  // coordinator's stanza, which is in the map too, so starting with its sizes would count them
  // twice. Two stanzas running 100 to 200 and 98 to 210 give start 98 and stop 210.
  int64_t start = backup.Timestamp.Start, stop = backup.Timestamp.Stop, size = 0, repo_size = 0;
  json per_stanza = json::array();
  for (const auto& [content, info] : stanzas) {
    auto found = std::find_if(info.Backups.begin(), info.Backups.end(),
                              [&](const Backup& b) { return b.Label == backup.Label; });
    // Stays when the stanza does not list the label, which then adds nothing to times or sizes. A
    // stanza with status "error" still counts in both.
    std::string status = "missing";
    if (found != info.Backups.end()) {
      status = found->Error ? "error" : "ok";
      start = std::min(start, found->Timestamp.Start);
      stop = std::max(stop, found->Timestamp.Stop);
      size += found->Details.DeltaSize;
      repo_size += found->Details.Repository.RepoDeltaSize;
    }
    per_stanza.push_back({{"content", content}, {"stanza", pgbackrest::StanzaName(content)}, {"status", status}});
  }
  return {{"label", backup.Label},
          {"type", segment_repo::BackupTypeWord(backup.Type)},
          {"full_label", backup.Reference.empty() ? backup.Label : backup.Reference.front()},
          {"start", start},
          {"stop", stop},
          {"database_size", size},
          {"backup_size", repo_size},
          {"stanzas", per_stanza},
          {"restore_points", json::array()}};
}

json RestorePointEntry(const std::string& name, const RepositoryStatus& status) {
  json entry = {{"name", name}};
  std::optional<std::chrono::system_clock::time_point> time = RestorePointTime(name);
  entry["time"] = time ? json(FormatLocalTime(*time, "%Y-%m-%dT%H:%M:%S")) : json(nullptr);
  auto record = status.Metadata.find(name);
  // Name and time are already set, so a failed record still yields an entry, with "error" in place
  // of "previous" and "contents".
  if (record == status.Metadata.end() || !record->second.ok()) {
    entry["error"] = record == status.Metadata.end() ? "no metadata read" : record->second.error().Message();
    return entry;
  }
  // Numeric content order, not the record's text order.
  std::map<int, const restore_point::RestorePointMetadata*> by_content;
  // As text "10" sorts before "2"; with int keys content 2 comes first. The pointers refer into
  // status and are used only within this call.
  for (const auto& [key, metadata] : record->second->Metadata) {
    Result<int> content = restore_point::ParseContentID(key);
    if (!content.ok()) {
      entry["error"] = content.error().Message();
      return entry;
    }
    by_content[*content] = &metadata;
  }
  entry["previous"] = record->second->PreviousRestorePoint;
  json contents = json::array();
  for (const auto& [content, metadata] : by_content) {
    contents.push_back({{"content", content},
                        {"wal_file", metadata->WALFilename},
                        {"lsn", metadata->RestoreLSN},
                        {"timeline", metadata->TimelineID}});
  }
  entry["contents"] = contents;
  return entry;
}

json ArchiveEntries(const std::map<int, segment_repo::Info>& stanzas) {
  json entries = json::array();
  for (const auto& [content, info] : stanzas) {
    std::string oldest, newest;
    for (const segment_repo::ArchiveRange& range : info.Archives) {
      // The names are compared as text. An empty Min needs its own test because it would sort
      // below every name, while an empty Max can never be greater. Ranges 02 to 05 and 03 to 09
      // give 02 and 09.
      if (!range.Min.empty() && (oldest.empty() || range.Min < oldest)) oldest = range.Min;
      if (range.Max > newest) newest = range.Max;
    }
    entries.push_back({{"content", content},
                       {"stanza", pgbackrest::StanzaName(content)},
                       {"oldest_wal", oldest.empty() ? json(nullptr) : json(oldest)},
                       {"newest_wal", newest.empty() ? json(nullptr) : json(newest)}});
  }
  return entries;
}

}  // namespace

Result<json> BackupInfoDocument(const RepositoryStatus& status, const InfoBackupOptions& options,
                                std::chrono::system_clock::time_point now) {
  std::vector<Backup> completed;
  auto coordinator = status.Stanzas.find(-1);
  // A missing coordinator stanza is no error: the document then has no backups and a null
  // newest_backup_age_seconds.
  if (coordinator != status.Stanzas.end()) {
    for (const Backup& backup : coordinator->second.Backups) {
      if (status.RestorePoints.contains(backup.Label)) completed.push_back(backup);
    }
  }
  Result<std::vector<Backup>> kept = FilterBackups(completed, options.AfterTimestamp, options.BeforeTimestamp);
  if (!kept.ok()) return kept.error();

  json backups = json::array();
  std::optional<int64_t> newest_stop;
  std::string newest_restore_point;
  for (const Backup& backup : *kept) {
    json entry = BackupEntry(backup, status.Stanzas);
    // Overwritten on each pass, so the last backup in ascending order sets the age, with its
    // latest stop over the stanzas. The newest restore point is found by comparing names instead.
    newest_stop = entry["stop"].get<int64_t>();
    for (const std::string& name : status.RestorePoints.at(backup.Label)) {
      entry["restore_points"].push_back(RestorePointEntry(name, status));
      newest_restore_point = std::max(newest_restore_point, name);
    }
    backups.push_back(std::move(entry));
  }
  json document = {
      {"version", kStatusDocumentVersion}, {"backups", backups}, {"archive", ArchiveEntries(status.Stanzas)}};
  document["newest_backup_age_seconds"] =
      newest_stop ? json(AgeSeconds(std::chrono::system_clock::from_time_t(*newest_stop), now)) : json(nullptr);
  std::optional<std::chrono::system_clock::time_point> newest_time = RestorePointTime(newest_restore_point);
  document["newest_restore_point_age_seconds"] = newest_time ? json(AgeSeconds(*newest_time, now)) : json(nullptr);
  return document;
}

Result<std::string> BackupStatusReport(const InfoBackupOptions& options) {
  RepositoryStatus status;
  Result<std::map<int, segment_repo::Info>> stanzas = catalog::GetStanzaInfos();
  if (!stanzas.ok()) return stanzas.error();
  status.Stanzas = std::move(*stanzas);
  Result<BackupRestorePoints> table = catalog::GetBackupToRestorePointsMap();
  if (!table.ok()) return table.error();
  status.RestorePoints = std::move(*table);
  for (const auto& [label, names] : status.RestorePoints) {
    for (const std::string& name : names) {
      // The result is stored whether the read worked or not, so an unreadable record becomes an
      // "error" in its own entry and not a failed report. Restore points outside the window are
      // read as well.
      status.Metadata.emplace(name, restore_point::GetRestorePointMetadata(label, name));
    }
  }
  Result<json> document = BackupInfoDocument(status, options, Sys().Now());
  if (!document.ok()) return document.error();
  if (options.Output.Kind == OutputKind::kPrometheus) {
    // The metrics are derived from the finished document, so they rest on the same window and
    // figures as the JSON output.
    return DeliverMetrics(BackupInfoMetrics(*document), options.Output.MetricsFile);
  }
  return DocumentText(*document);
}

}  // namespace savr::reporting
