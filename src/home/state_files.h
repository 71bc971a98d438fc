#pragma once
// Files in the state directory. A home that was never configured, or a
// fresh recovery cluster, has no state directory yet: writers make it.

#include <sys/types.h>

#include <string>

#include "common/error.h"

namespace savr {

constexpr mode_t kStateFileMode = 0644;

// Every file savr keeps in the state directory, by name. The names are read
// by other runs of savr (and by operators), so they never change.
namespace state_file {
// A backup running / the last backup failed; every backup state file's name
// starts with kBackupPrefix.
inline constexpr const char* kBackupRunning = "savr_backup.running";
inline constexpr const char* kBackupError = "savr_backup.error";
inline constexpr const char* kBackupPrefix = "savr_backup";
// The backup command's lock and the record of what a failed backup must undo.
inline constexpr const char* kBackupRunLock = "savr_run_backup.lock";
inline constexpr const char* kBackupRunRecord = "savr_run_backup.undo";
// create-restore-point's lock and the name of the last restore point made.
inline constexpr const char* kRestorePointLock = "savr_create_restore_point.lock";
inline constexpr const char* kLastRestorePoint = "savr_create_restore_point.last";
// Held by restore, read-replica and promote on the recovery cluster.
inline constexpr const char* kRecoveryLock = "savr_recovery.lock";
// A restore that began changing the cluster / the last successful restore /
// the last restore failed.
inline constexpr const char* kRestoreRunning = "savr_restore.running";
inline constexpr const char* kLastRestore = "savr_restore.last";
inline constexpr const char* kRestoreError = "savr_restore.error";
// The progress of the restore that runs, for info restore.
inline constexpr const char* kRestoreProgress = "savr_restore.progress";
// The recovery cluster runs as a read replica.
inline constexpr const char* kReadReplicaMarker = "read_replica";
// A promotion that has begun, for its retry.
inline constexpr const char* kPromotionRunning = "savr_promote.running";
// Per stanza: the engine's archive-push dropped a WAL file (the stanza's
// name, then this suffix).
inline constexpr const char* kArchivePushDroppedSuffix = "-archive-push-dropped-file";
}  // namespace state_file

// The path of the state file of that name.
std::string StateFilePath(const std::string& name);

// Replaces the file whole, making the state directory first.
Error WriteStateFile(const std::string& path, const std::string& content);

// Locks the file for this process, making the state directory first, and
// returns its descriptor. A lock another process holds is the error of kind
// kAlreadyExists, for the caller's own refusal; any other failure reads
// "unable to take the <lock_name>: <cause>".
Result<int> LockStateFile(const std::string& path, const std::string& lock_name);

}  // namespace savr
