#pragma once
// Whether a recovery cluster running as a hot standby has replayed every
// instance up to a restore point and paused there.

#include <string>
#include <vector>

#include "cluster/rows.h"
#include "common/duration.h"
#include "common/error.h"
#include "restore_point/metadata_file.h"

namespace savr::recovery {

// One instance's replay position, as the coordinator reports it.
struct ReplayResults {
  int ContentId = 0;  // -1 for the coordinator
  bool IsRecoveryPaused = false;
  std::string LastReplayedLSN;  // as the server prints it

  static const dbconn::ColumnMap<ReplayResults>& Columns();
};

// Every instance has paused at or beyond its restore LSN. A position that
// cannot be read as an LSN only means "not yet"; an instance that the
// restore point does not describe, or one of its instances that reports
// nothing, is an error: waiting would never end, or end too early.
Result<bool> RestorePointReachedByRows(const std::vector<ReplayResults>& rows,
                                       const restore_point::RestorePointMetadataFile& target);

// Which instances stand paused at or beyond their restore LSN, and which
// stand paused before it; instances still replaying, or whose position cannot
// be read, are in neither.
struct PausedInstances {
  std::vector<int> AtOrPastTarget;
  std::vector<int> BeforeTarget;
};
PausedInstances PausedInstancesByRows(const std::vector<ReplayResults>& rows,
                                      const restore_point::RestorePointMetadataFile& target);
Result<PausedInstances> GetPausedInstances(const restore_point::RestorePointMetadataFile& target);

// Every instance's replay state, asked of the running recovery cluster
// through its coordinator on this host.
Result<std::vector<ReplayResults>> SelectReplayResults();
// Whether those rows show the restore point reached.
Result<bool> IsRestorePointReached(const restore_point::RestorePointMetadataFile& target);
// Polls IsRestorePointReached every interval until it holds.
Error WaitForRestorePointLoop(const restore_point::RestorePointMetadataFile& target, Duration interval);

}  // namespace savr::recovery
