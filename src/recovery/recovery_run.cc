/*
 * Stores the restore under way as a YAML record in the state directory and guards the recovery
 * cluster with a file lock. RecordRestoreInProgress encodes and writes the record, and
 * GetRestoreInProgress reads it back for the functions that refuse, describe or look for a
 * restore. The record itself excludes nobody, so DoRestore takes the lock first, then examines an
 * earlier record, and only then writes its own.
 */
#include "recovery/recovery_run.h"

#include "common/format.h"
#include "common/system.h"
#include "common/yaml_record.h"
#include "home/directories.h"
#include "home/state_files.h"

namespace savr::recovery {

std::string RecoveryLockPath() { return JoinPath(GetStateDir(), "savr_recovery.lock"); }
std::string RestoreInProgressPath() { return JoinPath(GetStateDir(), "savr_restore.running"); }

std::string EncodeRestoreInProgress(const RestoreInProgress& record) {
  YamlRecordWriter out;
  out.Int("pid", record.Pid);
  out.QuotedText("type", record.Type);
  out.QuotedText("label", record.Label);
  out.QuotedText("restorepoint", record.RestorePoint);
  out.QuotedText("starttimestamp", record.StartTimestamp);
  return out.Document();
}

Result<RestoreInProgress> DecodeRestoreInProgress(const std::string& text) {
  Result<YAML::Node> root = LoadYamlStateRecord(text);
  if (!root.ok()) return Error::Wrap("unable to read restore in progress record", root.error());
  RestoreInProgress record;
  // The braced list performs all five reads before the loop body runs, so the error returned is
  // the first in list order, not the first to stop the reading.
  for (Error err :
       {ReadYamlInt(*root, "pid", record.Pid), ReadYamlText(*root, "type", record.Type),
        ReadYamlText(*root, "label", record.Label), ReadYamlText(*root, "restorepoint", record.RestorePoint),
        ReadYamlText(*root, "starttimestamp", record.StartTimestamp)}) {
    if (err) return Error::Wrap("unable to read restore in progress record", err);
  }
  return record;
}

Error RecordRestoreInProgress(RestoreInProgress record) {
  // Whatever Pid the caller passed is replaced; DoRestore passes 0.
  record.Pid = Sys().Getpid();
  return WriteStateFile(RestoreInProgressPath(), EncodeRestoreInProgress(record));
}

Result<std::optional<RestoreInProgress>> GetRestoreInProgress() {
  // No file is a normal outcome: the Result is ok and holds an empty optional, so callers must
  // test both levels.
  if (!Sys().PathExists(RestoreInProgressPath())) return std::optional<RestoreInProgress>();
  Result<std::string> text = Sys().ReadFile(RestoreInProgressPath());
  if (!text.ok()) return Error::Wrap("unable to read the record of the restore in progress", text.error());
  Result<RestoreInProgress> record = DecodeRestoreInProgress(*text);
  if (!record.ok()) return record.error();
  return std::optional<RestoreInProgress>(*record);
}

Error ClearRestoreInProgress() {
  // A missing record counts as success, since DoRestore also calls this when the target was
  // already reached and nothing was recorded.
  if (!Sys().PathExists(RestoreInProgressPath())) return {};
  if (Error err = Sys().RemoveFile(RestoreInProgressPath())) {
    return Error::Wrap("unable to remove the record of the restore in progress", err);
  }
  return {};
}

std::string UnfinishedRestoreText(const RestoreInProgress& record) {
  return Sprintf("the %s restore to restore point %s started at %s did not finish", record.Type, record.RestorePoint,
                 record.StartTimestamp);
}

Error RefuseUnfinishedRestore(const std::string& command) {
  Result<std::optional<RestoreInProgress>> unfinished = GetRestoreInProgress();
  // A record that cannot be read blocks the command too, as it may hide an unfinished restore.
  if (!unfinished.ok()) return unfinished.error();
  if (!*unfinished) return {};
  // The instances may stand at different restore points, or not all be restored.
  return Error::New(
      Sprintf("%s: the instances of the recovery cluster may not be at one restore point; run \"savr "
              "restore\" again until it succeeds before running %s",
              UnfinishedRestoreText(**unfinished), command));
}

std::optional<RestoreInProgress> RunningRestore() {
  Result<std::optional<RestoreInProgress>> restore = GetRestoreInProgress();
  // An unreadable record gives none here instead of an error. If the record holds pid 4321 and
  // that process has ended, this returns none while GetRestoreInProgress still returns the record.
  if (!restore.ok() || !*restore || !Sys().ProcessRunning((*restore)->Pid)) return std::nullopt;
  return *restore;
}

Result<std::unique_ptr<RecoveryLock>> RecoveryLock::Acquire() {
  Result<int> fd = LockStateFile(RecoveryLockPath(), "recovery cluster lock");
  if (fd.ok()) return std::unique_ptr<RecoveryLock>(new RecoveryLock(*fd));
  if (fd.error().Kind() != ErrorKind::kAlreadyExists) return fd.error();
  // Stays empty when no live restore is on record, for example while promote holds the lock; the
  // message then closes without the parenthesis.
  std::string running;
  if (std::optional<RestoreInProgress> restore = RunningRestore()) {
    running = Sprintf(" (the %s restore to restore point %s, process %d)", restore->Type, restore->RestorePoint,
                      restore->Pid);
  }
  // The kind must stay kAlreadyExists: Cleanup tests for it to leave another command's state files
  // and processes alone.
  return Error::New(Sprintf("another savr restore, read-replica or promote command is running on this recovery "
                            "cluster%s: wait until it ends",
                            running),
                    ErrorKind::kAlreadyExists);
}

RecoveryLock::~RecoveryLock() { Sys().UnlockFile(fd_); }

}  // namespace savr::recovery
