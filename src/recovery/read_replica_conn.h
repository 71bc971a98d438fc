#pragma once
// SQL on a recovery cluster that runs as a hot standby.

#include "cluster/dbconn.h"
#include "common/error.h"

namespace savr::recovery {

// Opens one connection for an unconnected DBConn whose sessions may query a
// hot standby without a consistent snapshot. A failure after the connection
// was opened closes it again.
Error ReadReplicaConnect(dbconn::DBConn& conn);

// Resumes paused WAL replay on every segment and on the coordinator, through
// the coordinator on this host.
Error ResumeWalReplay();

}  // namespace savr::recovery
