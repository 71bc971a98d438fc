#pragma once
// `info backup --output json`: every completed backup with the engine's view
// of it on every stanza and its restore points with their per-content WAL
// positions, every stanza's archived WAL range, and the ages of the newest
// backup and restore point.

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "catalog/segment_repo.h"
#include "common/error.h"
#include "reporting/backup_info.h"
#include "restore_point/metadata_file.h"

namespace savr::reporting {

// What the repository holds, as read for the document.
struct RepositoryStatus {
  std::map<int, segment_repo::Info> Stanzas;  // by content id
  BackupRestorePoints RestorePoints;          // label to names, ascending
  // Restore point name to its metadata record, or the error reading it.
  std::map<std::string, Result<restore_point::RestorePointMetadataFile>> Metadata;
};

// The document; the backups listed are the coordinator stanza's that have
// restore points, in the engine's order, within the options' time window.
Result<nlohmann::json> BackupInfoDocument(const RepositoryStatus& status, const InfoBackupOptions& options,
                                          std::chrono::system_clock::time_point now);

// Reads the repository (every stanza, so the primary cluster must be set up)
// and renders the document, or its metrics for --output prometheus.
Result<std::string> BackupStatusReport(const InfoBackupOptions& options);

}  // namespace savr::reporting
