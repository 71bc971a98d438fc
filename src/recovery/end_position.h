#pragma once
// Where recovery ended on every instance, checked against the restore point
// it was meant to end at. A cluster whose instances ended at different
// points holds distributed transactions half applied, so a restore or a
// promotion that leaves one is a failure, whatever the servers said.

#include <cstdint>
#include <map>
#include <string>

#include "common/duration.h"
#include "common/error.h"
#include "recovery/cluster_control.h"
#include "restore_point/metadata_file.h"

namespace savr::recovery {

// Per content ID, the position an instance reports, as LSN text.
using EndPositions = std::map<int, std::string>;

// What a reported position has to satisfy, given the restore point's LSN on
// that instance (R) and the WAL switch made right after it (S).
enum class EndRule {
  // A server stopped in recovery: its minimum recovery ending location never
  // passes the last record it replayed. R itself proves the stop at the
  // restore point (StoppedAtRestorePoint); anything past R is WAL written
  // after it.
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
Error CheckEndPositions(const EndPositions& ended, const restore_point::RestorePointMetadataFile& target, EndRule rule);

// The position satisfies the rule against the restore point's entry.
bool EndsAt(const std::string& position, const restore_point::RestorePointMetadata& point, EndRule rule);

// The minimum recovery ending location of a server stopped in recovery is
// the restore point's position itself. Recovery that stops at a named
// restore point stops right after its record, whose end is the restore
// point's position, and the server's shutdown moves the location up to the
// last record replayed whenever it writes a page or has no new checkpoint
// to complete. A server stopped before the point (by an operator, a reboot,
// the OOM killer) shows where it was, before R. So does, rarely, one that
// did stop at the point but wrote no page at its shutdown: started again,
// it replays to the point once more and its shutdown then records R.
bool StoppedAtRestorePoint(const std::string& position, const restore_point::RestorePointMetadata& point);

// Starts every instance to replay to its recovery target (the restore
// point, with the action shutdown) and waits until every one has stopped
// there, as its control file proves (StoppedAtRestorePoint). An instance
// whose control file shows it stopped before the point is started again to
// replay on, for as long as each start takes it further; one that went no
// further, or stopped past the point, fails the wait, named with its
// position. On failure the cluster is stopped. With `started`, every
// instance was started already and the first wait starts none.
Error ReplayToRestorePoint(const restore_point::RestorePointMetadataFile& target, Duration interval,
                           bool started = false);

// How the instances of the current recovery cluster stand after the step.
enum class RecoveryEnd {
  kPausedReplica,  // each server runs as a hot standby paused at the point
  kPromoted,       // each server left recovery and began a new timeline
};

// Reads every instance's position the way that fits how it stands, and
// checks it against the restore point. For promoted instances, `control`
// holds every instance's control file read once it had left recovery: the
// timeline it is on, whose history file tells where it began.
Error CheckRecoveryEndedAt(const restore_point::RestorePointMetadataFile& target, RecoveryEnd how,
                           const ControlFiles& control = {});

// pg_controldata's "Minimum recovery ending location", "" when it shows none.
std::string MinimumRecoveryEndingLocation(const std::string& control_data);
// The timeline a server is on, from pg_controldata's output: its latest
// checkpoint's, or the one of its minimum recovery ending location when
// that is later (a promotion without a checkpoint yet); 0 when it shows
// neither.
uint32_t CurrentTimeline(const std::string& control_data);

}  // namespace savr::recovery
