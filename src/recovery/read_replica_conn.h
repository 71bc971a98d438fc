#pragma once
// SQL on a recovery cluster that runs as a hot standby, always through its
// coordinator on this host.

#include <cstdint>
#include <string>
#include <vector>

#include "cluster/dbconn.h"
#include "cluster/rows.h"
#include "common/error.h"

namespace savr::recovery {

// Opens one connection for an unconnected DBConn whose sessions may query a
// hot standby without a consistent snapshot. A failure after the connection
// was opened closes it again.
Error ReadReplicaConnect(dbconn::DBConn& conn);

// Such a session on the recovery coordinator, as the database user.
Result<dbconn::DBConn> ConnectRecoveryCoordinator();

// One instance's replay state, as the coordinator reports it.
struct ReplayPosition {
  int ContentId = 0;      // content_id; -1 for the coordinator
  bool Paused = false;    // replay_paused
  std::string Lsn;        // replay_lsn, as the server prints it
  uint32_t Timeline = 0;  // timeline_id of the latest checkpoint

  static const dbconn::ColumnMap<ReplayPosition>& Columns();
};

// The one query every reader of replay positions runs; the cluster must be
// in recovery.
extern const char kReplayPositionQuery[];

// Every instance's replay state.
Result<std::vector<ReplayPosition>> ReadReplayPositions();

// Resumes paused WAL replay on every segment and on the coordinator.
Error ResumeWalReplay();

}  // namespace savr::recovery
