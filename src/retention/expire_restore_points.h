#pragma once
// expire restore-points: keeps a backup but removes restore points after
// its first one (for a full backup also those of its incremental backups),
// each backup's WAL between its first and its last removed restore point
// first, then their metadata files.

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "retention/backup_sets.h"
#include "retention/expire_flags.h"
#include "retention/wal_dirs.h"

namespace savr::retention {

inline constexpr const char* kExpiredRestorePointsMessage = "Successfully expired the restore points";
inline constexpr const char* kNoRestorePointsToExpireMessage = "Did not find any restore points to expire";

// The whole command; returns the success message to report.
Result<std::string> DoExpireRestorePoints(const ExpireOptions& options);
// The expiry on the current cluster; returns the success message.
Result<std::string> ExpireRestorePointsOnCurrentCluster(const ExpireOptions& options);

// With --force, the newest backup's restore points stay.
Error DisallowLatestRestorePointsExpiry(const std::string& label, const BackupTable& table, bool no_recurse,
                                        bool force);
// The DR restore point exists and is not before the label's first restore point.
Error ValidateDRRestorePoint(const std::string& dr_restore_point, const std::string& label, const BackupTable& table);

// The index of the last restore point to remove: the one just before the
// DR restore point (every one with --force or when the DR restore point
// comes after them all); less than 1 means none.
int GetAdjustedEndRestorePointIndex(const std::string& dr_restore_point, const std::vector<std::string>& names,
                                    bool force);

// What one backup loses: the WAL between its first restore point and the
// last one removed, and the metadata files of names[1..end].
struct RestorePointExpiry {
  WalRange Range;
  std::vector<std::string> MetadataPaths;
};
// Nothing when the backup has no restore point to remove.
Result<std::optional<RestorePointExpiry>> PlanExplicitRestorePointsOfBackup(const std::string& label,
                                                                            const ExpireOptions& options,
                                                                            const BackupTable& table);
Error ExpireExplicitRestorePointsOfBackup(const RestorePointExpiry& expiry);

// "savr/restore-points/<label>/<name>" for names[1..end].
std::vector<std::string> MetadataPathsToRemove(const std::string& label, int end,
                                               const std::vector<std::string>& names);
// Removes the files one by one on the coordinator's stanza, stopping at the first failure.
Error DeleteRestorePointMetadataFiles(const std::vector<std::string>& paths);

}  // namespace savr::retention
