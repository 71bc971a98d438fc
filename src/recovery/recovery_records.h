#pragma once
// What the recovery side keeps in the state directory, and the lock that lets
// one command at a time change the recovery cluster.
//
// restore, read-replica and promote hold an advisory lock on a file in the
// state directory while they run; the operating system releases it when the
// process dies, however it dies. A restore records itself before it changes
// anything and removes the record only when it succeeds, so a restore that
// was killed (and so never ran its clean-up) still leaves a trace that the
// next command sees. A restore that ends leaves the record of the last
// successful restore (YAML) or the empty marker of a failed one.

#include <memory>
#include <optional>
#include <string>

#include "common/error.h"

namespace savr::recovery {

struct RestoreInProgress {
  int Pid = 0;
  std::string Type;  // full, incremental or continuous
  std::string Label;
  std::string RestorePoint;
  std::string StartTimestamp;  // local time, YYYY-MM-DD HH:MM:SS

  bool operator==(const RestoreInProgress&) const = default;
};

// "<state dir>/savr_recovery.lock".
std::string RecoveryLockPath();
// "<state dir>/savr_restore.running".
std::string RestoreInProgressPath();

std::string EncodeRestoreInProgress(const RestoreInProgress& record);
Result<RestoreInProgress> DecodeRestoreInProgress(const std::string& text);

// Writes the record (0644) with this process as its holder.
Error RecordRestoreInProgress(RestoreInProgress record);
// The record of a restore that has not finished, if any.
Result<std::optional<RestoreInProgress>> GetRestoreInProgress();
// Removes the record once the restore has succeeded.
Error ClearRestoreInProgress();
// "the <type> restore to restore point <name> started at <time> did not finish".
std::string UnfinishedRestoreText(const RestoreInProgress& record);
// The refusal of a command that must not run on an unfinished restore:
// none when no restore is left unfinished.
Error RefuseUnfinishedRestore(const std::string& command);

// The restore recorded as in progress when its process still runs on this
// host: none when no restore runs here.
std::optional<RestoreInProgress> RunningRestore();

// The recovery cluster's lock, held for as long as the object lives.
class RecoveryLock {
 public:
  // Takes the lock without waiting (the state directory is made when
  // missing). When another command holds it, the error says so and names
  // the restore that runs, if one does.
  static Result<std::unique_ptr<RecoveryLock>> Acquire();
  ~RecoveryLock();
  RecoveryLock(const RecoveryLock&) = delete;
  RecoveryLock& operator=(const RecoveryLock&) = delete;

 private:
  explicit RecoveryLock(int fd) : fd_(fd) {}
  int fd_;
};

struct LastSuccessful {
  std::string Type;  // full, incremental or continuous
  std::string Label;
  std::string RestorePoint;
  std::string StartTimestamp;  // local time, YYYY-MM-DD HH:MM:SS
  std::string StopTimestamp;

  bool operator==(const LastSuccessful&) const = default;
};

// "<state dir>/savr_restore.last".
std::string GetLastSuccessfulRestorePath();
// "<state dir>/savr_restore.error".
std::string GetRestoreErrorFilePath();

// The keys type, label, restorepoint, starttimestamp and stoptimestamp in
// this order; values that would read back as another type are double-quoted.
std::string EncodeLastSuccessful(const LastSuccessful& record);
Result<LastSuccessful> DecodeLastSuccessful(const std::string& text);

// Replaces the record whole (0644): a failed write leaves the previous one.
Error UpdateLastSuccessfulRestore(const std::string& type, const std::string& label, const std::string& restore_point,
                                  const std::string& start, const std::string& stop);
// The record; a missing or unreadable file says that no restore succeeded here.
Result<LastSuccessful> GetLastSuccessfulRestore();

// Writes the empty marker of a failed restore (0644).
Error CreateRestoreErrorStateFile();
// The marker exists and can be read.
bool IsRestoreError();

// The Read Replica marker: "read_replica" in the state directory.
std::string ReadReplicaMarkerPath();
// The marker exists and can be read.
bool IsReadReplicaEnabled();

// The restore point of a promotion under way: "savr_promote.running" in the
// state directory, written once promote has rewritten the recovery targets
// and removed when the promotion has finished, so that a run that was
// interrupted (even killed) is finished by the next one.
std::string PromotionStatePath();
bool IsPromotionUnderWay();

}  // namespace savr::recovery
