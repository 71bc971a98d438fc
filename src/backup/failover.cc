/*
 * Counts failover entries in the configuration history for the cluster's primaries and returns an
 * error when a later count exceeds an earlier one, a comparison that means something only if both
 * counts come from the same query text.
 */
#include "backup/failover.h"

#include "common/format.h"

namespace savr::backup {

std::string ConfigHistoryQuery(const cluster::Cluster& cluster, const dbconn::VTDBVersion& version) {
  std::string dbids;
  for (const cluster::SegConfig& segment : cluster.Segments) {
    if (segment.Role != "p") continue;
    if (!dbids.empty()) dbids += ",";
    dbids += std::to_string(segment.DbID);
  }
  const char* column = version.AtLeast("7") ? "description" : "desc";
  return Sprintf("SELECT count(*) FROM vt_configuration_history WHERE \"%s\" ~ 'to m, d' AND dbid IN (%s)", column,
                 dbids);
}

Result<int64_t> GetQueryRowCount(dbconn::DBConn& conn, const std::string& query) {
  Result<dbconn::Rows> rows = conn.Query(query);
  if (!rows.ok()) return rows.error();
  // The shape is checked first so that the indexing below stays within the result.
  if (rows->Values.size() != 1 || rows->Values[0].size() != 1) {
    return Error::New(Sprintf("Failed to get results for query %s", query));
  }
  int64_t count = 0;
  if (Error err = dbconn::ConvertCell(rows->Values[0][0], count)) return err;
  return count;
}

Error CheckIfPrimaryFailedOver(dbconn::DBConn& conn, const std::string& query, int64_t initial_count) {
  Result<int64_t> count = GetQueryRowCount(conn, query);
  if (!count.ok()) return count.error();
  // Strictly greater, so failovers recorded before the initial count do not matter: 3 then 3
  // passes, 3 then 4 fails.
  if (*count > initial_count) return Error::New("One or more primaries have failed over");
  return {};
}

}  // namespace savr::backup
