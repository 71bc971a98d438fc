#pragma once
// The backup state files in the state directory: the running file that the
// backing-up process rewrites at every status check and `monitor backup`
// reads, and the empty error marker left by a failed or interrupted backup.

#include <string>
#include <vector>

#include "common/error.h"

namespace savr::backup {

struct SegmentBackupState {
  int Content = 0;
  std::string Status;
  std::string Description;
  std::string Percent;

  bool operator==(const SegmentBackupState&) const = default;
};

struct ClusterBackupState {
  std::string Label;
  int Pid = 0;
  std::vector<SegmentBackupState> BackupStates;

  bool operator==(const ClusterBackupState&) const = default;
};

std::string GetRunningFilePath();
std::string GetErrorFilePath();

// YAML with the keys label, pid and backupstates; texts that are empty or
// would read back as another type are double-quoted.
std::string EncodeClusterBackupState(const ClusterBackupState& state);
Result<ClusterBackupState> DecodeClusterBackupState(const std::string& text);

// Replaces the running file atomically, so that a reader never sees half of it.
Error WriteToRunningStateFile(const ClusterBackupState& state);
Result<ClusterBackupState> ReadRunningStateFile();
Error CreateErrorStateFile();
// Deletes every entry of the state directory whose name begins with
// savr_backup, directories with their content.
Error RemoveStateFiles();

bool IsBackupRunning();
bool IsBackupError();
bool IsBackupComplete();

}  // namespace savr::backup
