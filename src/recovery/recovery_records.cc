/*
 * Keeps the state of the recovery side in files: YAML records of the running and the last
 * successful restore, marker files whose presence is the whole message, and the lock that keeps
 * commands apart. A missing file means different things: no restore in progress is a normal
 * answer, while no last successful restore is an error. The lock itself decides who may run; the
 * record of the running restore only adds detail to the message when the lock is taken.
 */
#include "recovery/recovery_records.h"

#include "cluster/iohelper.h"
#include "common/format.h"
#include "common/system.h"
#include "common/yaml_record.h"
#include "home/state_files.h"
#include "log/vtlog.h"

namespace savr::recovery {

std::string RecoveryLockPath() { return StateFilePath(state_file::kRecoveryLock); }
std::string RestoreInProgressPath() { return StateFilePath(state_file::kRestoreRunning); }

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
  for (Error err :
       {ReadYamlInt(*root, "pid", record.Pid), ReadYamlText(*root, "type", record.Type),
        ReadYamlText(*root, "label", record.Label), ReadYamlText(*root, "restorepoint", record.RestorePoint),
        ReadYamlText(*root, "starttimestamp", record.StartTimestamp)}) {
    if (err) return Error::Wrap("unable to read restore in progress record", err);
  }
  return record;
}

Error RecordRestoreInProgress(RestoreInProgress record) {
  // Whatever Pid the caller filled in is replaced by this process's own, which RunningRestore
  // later uses to tell a live restore from one that ended without clearing its record.
  record.Pid = Sys().Getpid();
  return WriteStateFile(RestoreInProgressPath(), EncodeRestoreInProgress(record));
}

Result<std::optional<RestoreInProgress>> GetRestoreInProgress() {
  // An absent file gives an empty optional, not an error. A file that is there but cannot be read
  // or decoded is an error, so callers do not mistake it for no restore.
  if (!Sys().PathExists(RestoreInProgressPath())) return std::optional<RestoreInProgress>();
  Result<std::string> text = Sys().ReadFile(RestoreInProgressPath());
  if (!text.ok()) return Error::Wrap("unable to read the record of the restore in progress", text.error());
  Result<RestoreInProgress> record = DecodeRestoreInProgress(*text);
  if (!record.ok()) return record.error();
  return std::optional<RestoreInProgress>(*record);
}

Error ClearRestoreInProgress() {
  // Nothing to remove counts as success, so clearing may be repeated.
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

// Does not ask whether the recorded process still runs, so it belongs after the lock is taken, as
// SetUpReadReplicaCommand does; otherwise a restore still at work would be called unfinished. A
// record that cannot be read refuses the command too.
Error RefuseUnfinishedRestore(const std::string& command) {
  Result<std::optional<RestoreInProgress>> unfinished = GetRestoreInProgress();
  if (!unfinished.ok()) return unfinished.error();
  if (!*unfinished) return {};
  // The instances may stand at different restore points, or not all be restored.
  return Error::New(
      Sprintf("%s: the instances of the recovery cluster may not be at one restore point; run \"savr "
              "restore\" again until it succeeds before running %s",
              UnfinishedRestoreText(**unfinished), command));
}

// Read errors count as no running restore here, because the answer only fills in a message;
// RefuseUnfinishedRestore reports them instead.
std::optional<RestoreInProgress> RunningRestore() {
  Result<std::optional<RestoreInProgress>> restore = GetRestoreInProgress();
  if (!restore.ok() || !*restore || !Sys().ProcessRunning((*restore)->Pid)) return std::nullopt;
  return *restore;
}

Result<std::unique_ptr<RecoveryLock>> RecoveryLock::Acquire() {
  Result<int> fd = LockStateFile(RecoveryLockPath(), "recovery cluster lock");
  // The descriptor passes to the object, whose destructor gives the lock up.
  if (fd.ok()) return std::unique_ptr<RecoveryLock>(new RecoveryLock(*fd));
  // Only this kind means that another command holds the lock; any other failure goes back
  // unchanged.
  if (fd.error().Kind() != ErrorKind::kAlreadyExists) return fd.error();
  std::string running;
  // The holder may be a read-replica or promote command with no restore record. The text then
  // stays empty and the message names no process.
  if (std::optional<RestoreInProgress> restore = RunningRestore()) {
    running = Sprintf(" (the %s restore to restore point %s, process %d)", restore->Type, restore->RestorePoint,
                      restore->Pid);
  }
  // Keeps the error kind, so that callers can tell a held lock from other failures.
  return Error::New(Sprintf("another savr restore, read-replica or promote command is running on this recovery "
                            "cluster%s: wait until it ends",
                            running),
                    ErrorKind::kAlreadyExists);
}

RecoveryLock::~RecoveryLock() { Sys().UnlockFile(fd_); }

std::string GetLastSuccessfulRestorePath() { return StateFilePath(state_file::kLastRestore); }
std::string GetRestoreErrorFilePath() { return StateFilePath(state_file::kRestoreError); }

std::string EncodeLastSuccessful(const LastSuccessful& record) {
  YamlRecordWriter out;
  out.Text("type", record.Type);
  out.Text("label", record.Label);
  out.Text("restorepoint", record.RestorePoint);
  out.QuotedText("starttimestamp", record.StartTimestamp);
  out.QuotedText("stoptimestamp", record.StopTimestamp);
  return out.Document();
}

Result<LastSuccessful> DecodeLastSuccessful(const std::string& text) {
  Result<YAML::Node> root = LoadYamlStateRecord(text);
  if (!root.ok()) return Error::Wrap("unable to read last successful restore", root.error());
  LastSuccessful record;
  for (Error err : {ReadYamlText(*root, "type", record.Type), ReadYamlText(*root, "label", record.Label),
                    ReadYamlText(*root, "restorepoint", record.RestorePoint),
                    ReadYamlText(*root, "starttimestamp", record.StartTimestamp),
                    ReadYamlText(*root, "stoptimestamp", record.StopTimestamp)}) {
    if (err) return Error::Wrap("unable to read last successful restore", err);
  }
  return record;
}

Error UpdateLastSuccessfulRestore(const std::string& type, const std::string& label, const std::string& restore_point,
                                  const std::string& start, const std::string& stop) {
  // All five values are strings and fill the fields by position, so a swapped pair would compile
  // and be stored under the wrong keys.
  return WriteStateFile(GetLastSuccessfulRestorePath(),
                        EncodeLastSuccessful(LastSuccessful{type, label, restore_point, start, stop}));
}

// Unlike GetRestoreInProgress, a missing file is an error here, worded for the administrator and
// followed by the cause.
Result<LastSuccessful> GetLastSuccessfulRestore() {
  Result<std::string> text = Sys().ReadFile(GetLastSuccessfulRestorePath());
  if (!text.ok()) {
    return Errorf(
        "Could not find any successful restore on this cluster. Restore has not been run on this cluster or "
        "a previous restore has failed.\n%w",
        text.error());
  }
  return DecodeLastSuccessful(*text);
}

Error CreateRestoreErrorStateFile() {
  vtlog::Debug("creating restore error state file");
  // The file stays empty: IsRestoreError asks only whether it exists and is readable.
  return WriteStateFile(GetRestoreErrorFilePath(), "");
}

bool IsRestoreError() { return iohelper::FileExistsAndIsReadable(GetRestoreErrorFilePath()); }

std::string ReadReplicaMarkerPath() { return StateFilePath(state_file::kReadReplicaMarker); }

// A marker that exists but cannot be read counts as disabled.
bool IsReadReplicaEnabled() { return iohelper::FileExistsAndIsReadable(ReadReplicaMarkerPath()); }

std::string PromotionStatePath() { return StateFilePath(state_file::kPromotionRunning); }

// Tests for existence alone, so a state file that cannot be read still counts as a promotion under
// way.
bool IsPromotionUnderWay() { return Sys().PathExists(PromotionStatePath()); }

}  // namespace savr::recovery
