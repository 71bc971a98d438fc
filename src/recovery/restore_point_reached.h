#pragma once
// Whether a recovery cluster running as a hot standby has replayed every
// instance up to a restore point and paused there.

#include <string>
#include <vector>

#include "common/duration.h"
#include "common/error.h"
#include "recovery/read_replica_conn.h"
#include "restore_point/metadata_file.h"

namespace savr::recovery {

// Every instance has paused at or beyond its restore LSN. A position that
// cannot be read as an LSN only means "not yet"; an instance that the
// restore point does not describe, or one of its instances that reports
// nothing, is an error: waiting would never end, or end too early.
Result<bool> RestorePointReachedByRows(const std::vector<ReplayPosition>& rows,
                                       const restore_point::RestorePointMetadataFile& target);

// Which instances stand paused at or beyond their restore LSN, and which
// stand paused before it; instances still replaying, or whose position cannot
// be read, are in neither.
struct PausedInstances {
  std::vector<int> AtOrPastTarget;
  std::vector<int> BeforeTarget;
};
PausedInstances PausedInstancesByRows(const std::vector<ReplayPosition>& rows,
                                      const restore_point::RestorePointMetadataFile& target);
Result<PausedInstances> GetPausedInstances(const restore_point::RestorePointMetadataFile& target);

// Whether those rows show the restore point reached.
Result<bool> IsRestorePointReached(const restore_point::RestorePointMetadataFile& target);
// Polls IsRestorePointReached every interval until it holds.
Error WaitForRestorePointLoop(const restore_point::RestorePointMetadataFile& target, Duration interval);

}  // namespace savr::recovery
