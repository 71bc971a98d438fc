#pragma once
// expire backup: the engine removes a backup and the backups depending on
// it from every stanza; the program removes their restore point catalog
// directories and the archived WAL between their restore points, and, when
// the catalog is left empty, the stanzas' backup history and WAL archive.

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "retention/backup_sets.h"
#include "retention/expire_flags.h"
#include "retention/wal_dirs.h"

namespace savr::retention {

// The whole command: options and prompt, cluster choice, then the expiry.
Error DoExpireBackup(const ExpireOptions& options);
// The expiry on the current cluster.
Error ExpireBackupOnCurrentCluster(const ExpireOptions& options);

// The DR restore point exists and is later than the last restore point of
// `last_label`, the newest backup being expired.
Error ValidateDRRestorePointForBackupExpiry(const std::string& dr_restore_point, const BackupTable& table,
                                            const std::string& last_label);

// The WAL between the label's restore points (when a range is given) and its catalog directory.
Error ExpireAllRestorePointsOfABackup(const std::string& label, const std::optional<WalRange>& range);
Error DeleteAllMetadataFilesOfABackup(const std::string& label);
Error CleanupBackupHistoryDir();
Error CleanupArchiveDir();

}  // namespace savr::retention
