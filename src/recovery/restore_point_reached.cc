#include "recovery/restore_point_reached.h"

#include <set>

#include "catalog/wal_file.h"
#include "cluster/dbconn.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "configure/pgbackrest_config.h"
#include "log/vtlog.h"
#include "recovery/cluster_control.h"
#include "recovery/read_replica_conn.h"

namespace savr::recovery {
namespace {

constexpr const char* kReplayQuery =
    "SELECT vt_segment_id, pg_is_wal_replay_paused() as replay_paused,\npg_last_wal_replay_lsn() as replay_lsn from "
    "vt_dist_random('vt_id')\nUNION ALL\nSELECT -1, pg_is_wal_replay_paused() as replay_paused,\n"
    "pg_last_wal_replay_lsn() as replay_lsn;";

Error Unconnected(const Error& cause) {
  return Error::WithCause(Sprintf("could not connect to recovery cluster: %s", cause), cause);
}

}  // namespace

const dbconn::ColumnMap<ReplayResults>& ReplayResults::Columns() {
  using dbconn::Field;
  static const dbconn::ColumnMap<ReplayResults> columns = {
      Field("vt_segment_id", &ReplayResults::ContentId),
      Field("replay_paused", &ReplayResults::IsRecoveryPaused),
      Field("replay_lsn", &ReplayResults::LastReplayedLSN),
  };
  return columns;
}

Result<bool> RestorePointReachedByRows(const std::vector<ReplayResults>& rows,
                                       const restore_point::RestorePointMetadataFile& target) {
  bool reached = true;
  std::set<std::string> reported;
  for (const ReplayResults& row : rows) {
    reported.insert(std::to_string(row.ContentId));
    auto metadata = target.Metadata.find(std::to_string(row.ContentId));
    if (metadata == target.Metadata.end()) {
      return Error::New(Sprintf("restore point %s has no position for content %d", target.RestorePointName,
                                row.ContentId));
    }
    Result<uint64_t> replayed = wal_file::ConvertLSNStringToUInt64(row.LastReplayedLSN);
    Result<uint64_t> restore = wal_file::ConvertLSNStringToUInt64(metadata->second.RestoreLSN);
    if (!replayed.ok() || !restore.ok() || !row.IsRecoveryPaused || *replayed < *restore) reached = false;
  }
  for (const auto& [content, metadata] : target.Metadata) {
    if (!reported.contains(content)) {
      return Error::New(Sprintf("no replay position was reported for content %s", content));
    }
  }
  return reached;
}

PausedInstances PausedInstancesByRows(const std::vector<ReplayResults>& rows,
                                      const restore_point::RestorePointMetadataFile& target) {
  PausedInstances paused;
  for (const ReplayResults& row : rows) {
    auto metadata = target.Metadata.find(std::to_string(row.ContentId));
    if (!row.IsRecoveryPaused || metadata == target.Metadata.end()) continue;
    Result<uint64_t> replayed = wal_file::ConvertLSNStringToUInt64(row.LastReplayedLSN);
    Result<uint64_t> restore = wal_file::ConvertLSNStringToUInt64(metadata->second.RestoreLSN);
    if (!replayed.ok() || !restore.ok()) continue;
    (*replayed < *restore ? paused.BeforeTarget : paused.AtOrPastTarget).push_back(row.ContentId);
  }
  return paused;
}

Result<std::vector<ReplayResults>> SelectReplayResults() {
  Result<std::string> user = GetDatabaseUser();
  if (!user.ok()) return Unconnected(user.error());
  dbconn::DBConn conn = dbconn::NewDBConn("postgres", *user, "localhost", setup::VTDBCluster().GetPortForContent(-1));
  if (Error err = ReadReplicaConnect(conn)) return Unconnected(err);
  std::vector<ReplayResults> rows;
  Error err = conn.Select(rows, kReplayQuery);
  conn.Close();
  if (err) return Error::WithCause(Sprintf("could not select replay results: %s", err), err);
  return rows;
}

Result<bool> IsRestorePointReached(const restore_point::RestorePointMetadataFile& target) {
  Result<std::vector<ReplayResults>> rows = SelectReplayResults();
  if (!rows.ok()) return rows.error();
  return RestorePointReachedByRows(*rows, target);
}

Result<PausedInstances> GetPausedInstances(const restore_point::RestorePointMetadataFile& target) {
  Result<std::vector<ReplayResults>> rows = SelectReplayResults();
  if (!rows.ok()) return rows.error();
  return PausedInstancesByRows(*rows, target);
}

Error WaitForRestorePointLoop(const restore_point::RestorePointMetadataFile& target, Duration interval) {
  Error err = PollUntil(interval, [&]() -> Result<bool> {
    Result<bool> reached = IsRestorePointReached(target);
    if (!reached.ok()) {
      return Error::WithCause(Sprintf("could not determine restore point status: %s", reached.error()),
                              reached.error());
    }
    return reached;
  });
  if (!err) vtlog::Info("All segments have reached the restore point");
  return err;
}

}  // namespace savr::recovery
