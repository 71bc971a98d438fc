#pragma once
// One command at a time on a recovery cluster, and the record of a restore
// that has not finished. restore, read-replica and promote hold an advisory
// lock on a file in the state directory while they run; the operating system
// releases it when the process dies, however it dies. A restore records
// itself before it changes anything and removes the record only when it
// succeeds, so a restore that was killed (and so never ran its clean-up)
// still leaves a trace that the next command sees.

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

}  // namespace savr::recovery
