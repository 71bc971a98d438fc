/*
 * Groups backup labels into sets by their text alone. FullBackupLabel cuts out the set's name and
 * InBackupSet tests other labels against it. Results follow the table's ascending keys, so the
 * last one is the newest.
 */
#include "retention/backup_sets.h"

#include "catalog/segment_repo.h"

namespace savr::retention {

std::string RestorePointTime(const std::string& name) { return name.substr(0, name.find('R')); }

std::string FullBackupLabel(const std::string& label) {
  size_t f = label.find('F');
  // 20240301-020000F_20240302-020000I gives 20240301-020000F.
  return f == std::string::npos ? label : label.substr(0, f + 1);
}

// A prefix test rather than "contains the time digits": another set's
// incremental label may hold the same digits in its own part.
bool InBackupSet(const std::string& label, const std::string& full_label) {
  return label == full_label || label.starts_with(full_label + "_");
}

std::string GetLastBackupLabel(const BackupTable& table) { return table.empty() ? "" : table.rbegin()->first; }

// Once the newest backup is incremental, every label of its set qualifies; otherwise only the
// newest label itself does.
Result<bool> IsLastBackupSet(const std::string& label, const BackupTable& table) {
  std::string last = GetLastBackupLabel(table);
  Result<std::string> type = segment_repo::GetBackupType(last);
  if (!type.ok()) return type.error();
  if (*type == "incr") return InBackupSet(label, FullBackupLabel(last));
  return label == last;
}

Result<std::vector<std::string>> GetBackupsToBeExpired(const std::string& label, const BackupTable& table) {
  Result<std::string> own_time = segment_repo::GetBackupTimestamp(label);
  if (!own_time.ok()) return own_time.error();
  const std::string full = FullBackupLabel(label);
  std::vector<std::string> labels;
  for (const auto& [key, names] : table) {
    if (!InBackupSet(key, full)) continue;
    Result<std::string> time = segment_repo::GetBackupTimestamp(key);
    if (!time.ok()) return time.error();
    // Timestamps compare as text. Expiring the first incremental of a set spares the full backup,
    // whose time is earlier, and takes each later incremental.
    if (*time >= *own_time) labels.push_back(key);
  }
  return labels;
}

}  // namespace savr::retention
