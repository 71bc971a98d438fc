/*
 * Compares the replay position each instance reports with the position the restore point records
 * for its content id. The functions ending in ByRows do the judging on rows already read; the
 * others read fresh rows and pass them on. RestorePointReachedByRows gives one answer for the
 * cluster and treats a mismatch between rows and restore point as an error, while
 * PausedInstancesByRows sorts the instances it can judge and skips the rest. The wait loop repeats
 * the first question at an interval.
 */
#include "recovery/restore_point_reached.h"

#include <set>

#include "catalog/wal_file.h"
#include "common/format.h"
#include "common/interrupt.h"
#include "log/vtlog.h"
#include "recovery/cluster_control.h"
#include "recovery/read_replica_conn.h"

namespace savr::recovery {
Result<bool> RestorePointReachedByRows(const std::vector<ReplayPosition>& rows,
                                       const restore_point::RestorePointMetadataFile& target) {
  // Starts true and can only fall. The loop does not stop at the first instance that lags, so a
  // later row without a recorded position is still returned as an error rather than hidden behind
  // "not yet".
  bool reached = true;
  std::set<std::string> reported;
  for (const ReplayPosition& row : rows) {
    reported.insert(std::to_string(row.ContentId));
    auto metadata = target.Metadata.find(std::to_string(row.ContentId));
    if (metadata == target.Metadata.end()) {
      return Error::New(
          Sprintf("restore point %s has no position for content %d", target.RestorePointName, row.ContentId));
    }
    Result<uint64_t> replayed = wal_file::ConvertLSNStringToUInt64(row.Lsn);
    Result<uint64_t> restore = wal_file::ConvertLSNStringToUInt64(metadata->second.RestoreLSN);
    // Positions are compared as numbers because text order misleads: 0/9000000 sorts after
    // 0/10000000 as text but lies before it.
    if (!replayed.ok() || !restore.ok() || !row.Paused || *replayed < *restore) reached = false;
  }
  // The check in the other direction: if the restore point describes contents 0, 1 and 2 and only
  // 0 and 1 reported, the rows alone would look finished. With no rows at all, this is what keeps
  // the initial true from being returned.
  for (const auto& [content, metadata] : target.Metadata) {
    if (!reported.contains(content)) {
      return Error::New(Sprintf("no replay position was reported for content %s", content));
    }
  }
  return reached;
}

PausedInstances PausedInstancesByRows(const std::vector<ReplayPosition>& rows,
                                      const restore_point::RestorePointMetadataFile& target) {
  PausedInstances paused;
  for (const ReplayPosition& row : rows) {
    auto metadata = target.Metadata.find(std::to_string(row.ContentId));
    // Unlike in RestorePointReachedByRows, a content the restore point does not describe is passed
    // over without an error.
    if (!row.Paused || metadata == target.Metadata.end()) continue;
    Result<uint64_t> replayed = wal_file::ConvertLSNStringToUInt64(row.Lsn);
    Result<uint64_t> restore = wal_file::ConvertLSNStringToUInt64(metadata->second.RestoreLSN);
    if (!replayed.ok() || !restore.ok()) continue;
    (*replayed < *restore ? paused.BeforeTarget : paused.AtOrPastTarget).push_back(row.ContentId);
  }
  return paused;
}

Result<bool> IsRestorePointReached(const restore_point::RestorePointMetadataFile& target) {
  Result<std::vector<ReplayPosition>> rows = ReadReplayPositions();
  if (!rows.ok()) return rows.error();
  return RestorePointReachedByRows(*rows, target);
}

Result<PausedInstances> GetPausedInstances(const restore_point::RestorePointMetadataFile& target) {
  Result<std::vector<ReplayPosition>> rows = ReadReplayPositions();
  if (!rows.ok()) return rows.error();
  return PausedInstancesByRows(*rows, target);
}

Error WaitForRestorePointLoop(const restore_point::RestorePointMetadataFile& target, Duration interval) {
  Error err = PollUntil(interval, [&]() -> Result<bool> {
    // Every poll reads the positions anew; no instance is remembered as done from an earlier
    // round.
    Result<bool> reached = IsRestorePointReached(target);
    if (!reached.ok()) {
      return Error::Wrap("could not determine restore point status", reached.error());
    }
    return reached;
  });
  if (!err) vtlog::Info("All segments have reached the restore point");
  return err;
}

}  // namespace savr::recovery
