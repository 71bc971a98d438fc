#pragma once
// The main flow's watch over a running backup: every check interval it reads
// each instance's status from the engine, rewrites the running state file,
// and ends the backup early when an instance failed or a primary failed over.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "backup/archiver_watch.h"
#include "backup/backup_state.h"
#include "cluster/dbconn.h"
#include "cluster/shell_command.h"
#include "common/duration.h"
#include "common/error.h"
#include "engine/async_run.h"

namespace savr::backup {

// "backup failed with error: <message>", of kind ErrorKind::kBackupState.
Error BackupStateError(const std::string& message);

// The status of every instance from the engine's info output; an instance
// whose backup command has ended shows "100".
Result<std::vector<SegmentBackupState>> GetClusterState(const std::map<int, bool>& ended);

struct BackupWatch {
  dbconn::DBConn* Conn = nullptr;
  // The per-instance backup commands being run in the background.
  const std::vector<cluster::ShellCommand>* Commands = nullptr;
  std::string Label;
  std::string FailoverQuery;
  int64_t InitialFailoverCount = 0;
  // The background run's completion signal; looked at, never consumed.
  pgbackrest::OneSlot<Error>* Completion = nullptr;
  Duration CheckFrequency = std::chrono::seconds(30);
  // The archivers the engines wait for; none: not watched.
  ArchiverWatch* Archivers = nullptr;
};

// Records progress until the run ends: nothing when the fan-out finished
// (whatever the per-instance results) or on interrupt (after writing the
// error marker), a BackupStateError when an instance failed, a primary
// failed over, an archiver keeps failing or the run failed unexpectedly, or "unable to write backup
// state: ..." for problems with the state files or the status reads.
Error CheckAndSaveBackupProgress(const BackupWatch& watch);

}  // namespace savr::backup
