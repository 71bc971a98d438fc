#pragma once
// One backup of the cluster at a time, and what a failed backup still has to
// undo. The backing-up process holds an advisory lock on a file in the state
// directory until its clean-up has ended; the operating system releases it
// when the process dies, however it dies. Next to the lock, the run record
// names the holder and what a failed run would have to undo: the label of
// the backup it started and the contents whose drop markers it removed. The
// record is cleared only once that is undone, so the next backup finds the
// work a killed run, or a clean-up that failed, left behind.

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/error.h"

namespace savr::backup {

struct BackupRunRecord {
  int Pid = 0;
  // The backup started, to be removed from every stanza if the run fails.
  std::string Label;
  // Contents whose archive-push drop markers were removed.
  std::set<int> DroppedMarkers;

  bool HasWorkLeft() const { return !Label.empty() || !DroppedMarkers.empty(); }
  bool operator==(const BackupRunRecord&) const = default;
};

std::string BackupRunLockPath();
std::string BackupRunRecordPath();

std::string EncodeBackupRunRecord(const BackupRunRecord& record);
Result<BackupRunRecord> DecodeBackupRunRecord(const std::string& text);

// The lock, held for as long as the object lives.
class BackupRunLock {
 public:
  // Takes the lock without waiting and records this process as its holder.
  // When another backup holds it, the error names that backup's process
  // (and its label, once it has one).
  static Result<std::unique_ptr<BackupRunLock>> Acquire();
  // Releases the lock; a record without work left goes with it.
  ~BackupRunLock();
  BackupRunLock(const BackupRunLock&) = delete;
  BackupRunLock& operator=(const BackupRunLock&) = delete;

  // What an earlier holder left undone, read when the lock was taken; none
  // when it ended cleanly.
  const std::optional<BackupRunRecord>& Leftover() const { return leftover_; }
  // Replaces the record atomically, with this process as its holder.
  Error Save(BackupRunRecord record);

 private:
  BackupRunLock(int fd, std::optional<BackupRunRecord> leftover)
      : fd_(fd), leftover_(std::move(leftover)), work_left_(leftover_.has_value()) {}
  int fd_;
  std::optional<BackupRunRecord> leftover_;
  // Whether the record on disk still holds work to undo.
  bool work_left_;
};

}  // namespace savr::backup
