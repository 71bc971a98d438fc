#pragma once
// Where recovery ended on every instance, checked against the restore point
// it was meant to end at. A cluster whose instances ended at different
// points holds distributed transactions half applied, so a restore or a
// promotion that leaves one is a failure, whatever the servers said.

#include <map>
#include <string>

#include "common/error.h"
#include "recovery/cluster_control.h"
#include "restore_point/metadata_file.h"

namespace savr::recovery {

// Per content ID, the position an instance reports, as LSN text.
using EndPositions = std::map<int, std::string>;

// What a reported position has to satisfy, given the restore point's LSN on
// that instance (R) and the WAL switch made right after it (S).
enum class EndRule {
  // A server stopped in recovery at the restore point: its minimum recovery
  // ending location never passes the last record it replayed, R, but is not
  // always moved up to it (only page writes and some shutdowns move it).
  kAtMostRestorePoint,
  // A paused read replica or a promoted instance: replay stopped in [R, S).
  // The pause may fall on a record the server writes right after the
  // restore point, so the position need not be R itself, but anything at
  // or past S is WAL written after the restore point.
  kBetweenRestorePointAndSwitch,
};

// Every instance's position must satisfy the rule against the restore
// point's entry for its content; the error names each instance that did not
// (or that the restore point does not describe), with its position and the
// expected one.
Error CheckEndPositions(const EndPositions& ended, const restore_point::RestorePointMetadataFile& target,
                        EndRule rule);

// How the instances of the current recovery cluster stand after the step.
enum class RecoveryEnd {
  kStoppedInRecovery,  // each server replayed to its target and shut down
  kPausedReplica,      // each server runs as a hot standby paused at the point
  kPromoted,           // each server left recovery and began a new timeline
};

// Reads every instance's position the way that fits how it stands, and
// checks it against the restore point. For servers stopped in recovery,
// the control files the wait for their shutdown saw, when given, are read
// instead of asking every instance again.
Error CheckRecoveryEndedAt(const restore_point::RestorePointMetadataFile& target, RecoveryEnd how,
                           const ControlFiles& stopped = {});

// pg_controldata's "Minimum recovery ending location", "" when it shows none.
std::string MinimumRecoveryEndingLocation(const std::string& control_data);

}  // namespace savr::recovery
