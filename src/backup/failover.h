#pragma once
// Detecting primaries that failed over to their mirrors while a backup runs:
// the count of such events in the configuration history must not grow.

#include <cstdint>
#include <string>

#include "cluster/cluster.h"
#include "cluster/dbconn.h"
#include "cluster/version.h"
#include "common/error.h"

namespace savr::backup {

// Counts the history entries of the cluster's primaries turning mirror and
// down; the description column is "desc" before major version 7.
std::string ConfigHistoryQuery(const cluster::Cluster& cluster, const dbconn::VTDBVersion& version);

// The single value of a query that must return exactly one row.
Result<int64_t> GetQueryRowCount(dbconn::DBConn& conn, const std::string& query);

// "One or more primaries have failed over" when the count grew past the initial one.
Error CheckIfPrimaryFailedOver(dbconn::DBConn& conn, const std::string& query, int64_t initial_count);

}  // namespace savr::backup
