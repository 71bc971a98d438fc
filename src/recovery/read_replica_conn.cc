/*
 * Opens sessions on a recovery cluster in hot standby and uses them to read or resume WAL replay.
 * ReadReplicaConnect prepares the session and ConnectRecoveryCoordinator supplies its address,
 * taking the port from the current cluster, which therefore has to be set beforehand. The two
 * replay functions each open such a connection for a single statement and close it before they
 * look at the statement's outcome.
 */
#include "recovery/read_replica_conn.h"

#include "cluster/setup.h"
#include "common/format.h"
#include "configure/pgbackrest_config.h"

namespace savr::recovery {

Error ReadReplicaConnect(dbconn::DBConn& conn) {
  if (conn.ConnPool) return Error::New("database connection must be closed before reusing the connection");
  Result<std::unique_ptr<dbconn::Connection>> opened = conn.Driver->Connect(conn.ConnectionText());
  if (!opened.ok()) return opened.error();
  conn.ConnPool.emplace();
  conn.ConnPool->push_back(std::move(*opened));
  conn.NumConns = 1;

  // The pool was filled before any statement runs, so Close finds the connection to release. Each
  // format has one place for the cause.
  auto fail = [&conn](const char* format, const Error& cause) {
    conn.Close();
    return Errorf(format, cause);
  };
  if (Error err = conn.Exec("SET application_name TO 'savr';")) return fail("could not set application name: %s", err);
  // Comes before the version lookup, which uses this same session.
  if (Error err = conn.Exec("SET vt_hot_standby_snapshot_mode TO 'inconsistent';")) {
    return fail("could not set read replica session GUCs: %s", err);
  }
  Result<dbconn::VTDBVersion> version = dbconn::InitializeVersion(*conn.ConnPool->front());
  if (!version.ok()) return fail("failed to determine database version: %s", version.error());
  conn.Version = *version;
  return {};
}

Result<dbconn::DBConn> ConnectRecoveryCoordinator() {
  Result<std::string> user = GetDatabaseUser();
  if (!user.ok()) return user.error();
  dbconn::DBConn conn = dbconn::NewDBConn("postgres", *user, "localhost", setup::VTDBCluster().GetPortForContent(-1));
  if (Error err = ReadReplicaConnect(conn)) return err;
  return conn;
}

// The second half yields one row per segment and leaves out the coordinator, which the first half
// adds as content -1. With three segments the result has four rows: -1, 0, 1 and 2.
const char kReplayPositionQuery[] =
    "SELECT -1 AS content_id, pg_is_wal_replay_paused() AS replay_paused, pg_last_wal_replay_lsn() AS replay_lsn, "
    "(pg_control_checkpoint()).timeline_id\n"
    "UNION ALL\n"
    "SELECT vt_segment_id AS content_id, pg_is_wal_replay_paused() AS replay_paused, pg_last_wal_replay_lsn() AS "
    "replay_lsn, (pg_control_checkpoint()).timeline_id FROM vt_dist_random('vt_id');";

const dbconn::ColumnMap<ReplayPosition>& ReplayPosition::Columns() {
  using dbconn::Field;
  // The names must match the column names of kReplayPositionQuery, which a UNION takes from its
  // first SELECT.
  static const dbconn::ColumnMap<ReplayPosition> columns = {
      Field("content_id", &ReplayPosition::ContentId),
      Field("replay_paused", &ReplayPosition::Paused),
      Field("replay_lsn", &ReplayPosition::Lsn),
      Field("timeline_id", &ReplayPosition::Timeline),
  };
  return columns;
}

Result<std::vector<ReplayPosition>> ReadReplayPositions() {
  Result<dbconn::DBConn> conn = ConnectRecoveryCoordinator();
  if (!conn.ok()) {
    return Error::Wrap("could not connect to recovery cluster", conn.error());
  }
  std::vector<ReplayPosition> rows;
  Error err = conn->Select(rows, kReplayPositionQuery);
  conn->Close();
  if (err) return Error::Wrap("could not select replay results", err);
  return rows;
}

Error ResumeWalReplay() {
  Result<dbconn::DBConn> conn = ConnectRecoveryCoordinator();
  if (!conn.ok()) {
    return Error::Wrap("could not connect to Recovery Cluster to resume WAL replay", conn.error());
  }
  // As in the position query, the distributed half covers the segments and the plain call covers
  // the coordinator.
  Error err = conn->Exec(
      "SELECT pg_wal_replay_resume()\nFROM vt_dist_random('vt_id')\nUNION ALL\nSELECT pg_wal_replay_resume();");
  conn->Close();
  if (err) return Error::Wrap("could not resume WAL replay", err);
  return {};
}

}  // namespace savr::recovery
