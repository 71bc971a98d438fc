/*
 * Guards the cluster's backup with a file lock and keeps a YAML record beside it. Acquire takes
 * the lock first, then picks up unfinished work from the record and saves it again under its own
 * process id. Later calls to Save replace the record, and the destructor uses the outcome of the
 * last successful one to decide whether the file stays.
 */
#include "backup/backup_run.h"

#include "common/format.h"
#include "common/system.h"
#include "common/yaml_record.h"
#include "home/directories.h"
#include "home/state_files.h"
#include "log/vtlog.h"

namespace savr::backup {
namespace {

// The record of the holder of a taken lock, for the refusal; none when it
// cannot be read (the holder may not have written it yet).
std::optional<BackupRunRecord> ReadRecord() {
  if (!Sys().PathExists(BackupRunRecordPath())) return std::nullopt;
  Result<std::string> text = Sys().ReadFile(BackupRunRecordPath());
  if (!text.ok()) return std::nullopt;
  Result<BackupRunRecord> record = DecodeBackupRunRecord(*text);
  if (!record.ok()) return std::nullopt;
  return *record;
}

Error AlreadyRunning() {
  // Carries its own leading space, so the message reads correctly when no holder is known and this
  // stays empty.
  std::string holder;
  if (std::optional<BackupRunRecord> record = ReadRecord(); record && record->Pid > 0) {
    holder = record->Label.empty() ? Sprintf(" (process %d)", record->Pid)
                                   : Sprintf(" (process %d, backup label %s)", record->Pid, record->Label);
  }
  return Error::New(Sprintf(
      "a backup of this cluster is already running%s: wait until it ends, or follow it with \"savr monitor backup\"",
      holder));
}

}  // namespace

std::string BackupRunLockPath() { return StateFilePath(state_file::kBackupRunLock); }
std::string BackupRunRecordPath() { return StateFilePath(state_file::kBackupRunRecord); }

std::string EncodeBackupRunRecord(const BackupRunRecord& record) {
  YamlRecordWriter out;
  out.Int("pid", record.Pid);
  out.QuotedText("label", record.Label);
  // The set yields the contents in ascending order and without duplicates.
  out.IntList("droppedmarkers", std::vector<int>(record.DroppedMarkers.begin(), record.DroppedMarkers.end()));
  return out.Document();
}

Result<BackupRunRecord> DecodeBackupRunRecord(const std::string& text) {
  Result<YAML::Node> root = LoadYamlStateRecord(text);
  if (!root.ok()) return Error::Wrap("unable to read backup run record", root.error());
  BackupRunRecord record;
  std::vector<int> markers;
  // The three reads all take place before the loop body starts; the first error in list order is
  // the one reported.
  for (Error err : {ReadYamlInt(*root, "pid", record.Pid), ReadYamlText(*root, "label", record.Label),
                    ReadYamlIntList(*root, "droppedmarkers", markers)}) {
    if (err) return Error::Wrap("unable to read backup run record", err);
  }
  record.DroppedMarkers.insert(markers.begin(), markers.end());
  return record;
}

Result<std::unique_ptr<BackupRunLock>> BackupRunLock::Acquire() {
  // A home that was never configured gets its state directory here: the run
  // goes on to the cluster's own checks, whose errors say what is wrong.
  Result<int> fd = LockStateFile(BackupRunLockPath(), "backup lock");
  // Only a lock held elsewhere becomes the refusal that names the holder; other failures pass
  // through unchanged.
  if (!fd.ok()) return fd.error().Kind() == ErrorKind::kAlreadyExists ? AlreadyRunning() : fd.error();
  std::optional<BackupRunRecord> leftover;
  if (Sys().PathExists(BackupRunRecordPath())) {
    Result<std::string> text = Sys().ReadFile(BackupRunRecordPath());
    Result<BackupRunRecord> record = text.ok() ? DecodeBackupRunRecord(*text) : Result<BackupRunRecord>(text.error());
    if (!record.ok()) {
      // An unreadable record does not stop the backup; the save below replaces it.
      vtlog::Warn("Ignoring the unreadable record of an earlier backup %s: %s", BackupRunRecordPath(),
                  record.error().Message());
    } else if (record->HasWorkLeft()) {
      leftover = *record;
    }
  }
  // Built before the save, so that a failed save releases the lock through the destructor. With a
  // leftover, work_left_ is already true and the old record survives.
  std::unique_ptr<BackupRunLock> lock(new BackupRunLock(*fd, leftover));
  // The work left stays recorded, now under this process, until it is undone.
  if (Error err = lock->Save(leftover.value_or(BackupRunRecord{}))) {
    return Error::Wrap("unable to record the backup run", err);
  }
  return lock;
}

BackupRunLock::~BackupRunLock() {
  // The record goes while the lock is still held. After the unlock, another backup could have
  // written its own record, and this would delete it.
  if (!work_left_) Sys().RemoveFile(BackupRunRecordPath());
  Sys().UnlockFile(fd_);
}

Error BackupRunLock::Save(BackupRunRecord record) {
  record.Pid = Sys().Getpid();
  if (Error err = WriteStateFile(BackupRunRecordPath(), EncodeBackupRunRecord(record))) return err;
  // Changed only after a successful write, so a failed save leaves the flag describing the earlier
  // record.
  work_left_ = record.HasWorkLeft();
  return {};
}

}  // namespace savr::backup
