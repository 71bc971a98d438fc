#pragma once
// Rules on the restore point catalog as one table (label to its restore
// point names, ascending): backup sets, the newest label, the backups an
// expiry takes along, and restore point times.

#include <map>
#include <string>
#include <vector>

#include "common/error.h"

namespace savr::retention {

using BackupTable = std::map<std::string, std::vector<std::string>>;

// The time of a restore point name: the text before its first R.
std::string RestorePointTime(const std::string& name);

// The label of the set's full backup: the label up to its first F.
std::string FullBackupLabel(const std::string& label);
// The label is the full backup or one of its incremental backups.
bool InBackupSet(const std::string& label, const std::string& full_label);

// The greatest label; empty for an empty table.
std::string GetLastBackupLabel(const BackupTable& table);
// The label belongs to the newest backup set of the table.
Result<bool> IsLastBackupSet(const std::string& label, const BackupTable& table);
// The label and the later backups of its set that depend on it, ascending.
Result<std::vector<std::string>> GetBackupsToBeExpired(const std::string& label, const BackupTable& table);

}  // namespace savr::retention
