/*
 * Compares the WAL archivers' failure counts during a backup with those taken at its start, and
 * returns an error once one has kept failing for long enough. Start reads the view once and keeps
 * the query and the counts in the watch; Check reruns that query and carries its sightings from
 * one call to the next. Check therefore has to be called repeatedly on the same object, since a
 * first sighting only warns.
 */
#include "backup/archiver_watch.h"

#include <vector>

#include "cluster/current.h"
#include "common/format.h"
#include "common/system.h"
#include "engine/engine_failure.h"
#include "log/vtlog.h"
#include "restore_point/restore_point.h"

namespace savr::backup {
namespace {

using dbconn::Field;

// "pg_catalog" from version 7; before it, the schema the extension was
// installed in.
Result<std::string> ArchiverViewSchema(dbconn::DBConn& conn) {
  if (setup::VTDBVersion().AtLeast("7")) return std::string("pg_catalog");
  Result<restore_point::ExtInfoStruct> extension = restore_point::InstalledExtension(conn);
  if (!extension.ok()) return Error::Wrap("no vt_pitr extension", extension.error());
  return extension->ExtSchema;
}

// Every instance's failures, its last failed file and whether it has
// archived nothing since.
std::string StatusQuery(const std::string& schema) {
  // A null last_archived_time becomes -infinity, so an archiver that has failed and never
  // succeeded counts as failing; one that never failed compares as null, which the outer coalesce
  // turns into false.
  return Sprintf(
      "SELECT vt_segment_id, failed_count, coalesce(last_failed_wal, '') AS last_failed_wal, "
      "coalesce(last_failed_time::text, '') AS last_failed_time, coalesce(last_failed_time > "
      "coalesce(last_archived_time, '-infinity'), false) AS failing FROM %s.vt_stat_archiver ORDER BY vt_segment_id;",
      schema);
}

std::string InstanceName(int content) {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  if (!cluster.ByContent.contains(content)) return Sprintf("content %d", content);
  return Sprintf("content %d (host %s, port %d)", content, cluster.GetHostForContent(content),
                 cluster.GetPortForContent(content));
}

// The engine logs a synchronous archive-push to no file of its own: its
// words are in the instance's server log, which the message points to.
Error GivingUp(const ArchiverStatus& status, int64_t failures) {
  return Error::New(pgbackrest::NamingRepository(
      Sprintf("WAL file %s of %s cannot be archived: its archiver failed %d times since the backup started, the last "
              "at %s, and archived nothing since; the engine's message is in the instance's server log",
              status.LastFailedWAL, InstanceName(status.ContentID), failures, status.LastFailedTime)));
}

}  // namespace

const dbconn::ColumnMap<ArchiverStatus>& ArchiverStatus::Columns() {
  // The names must match the column aliases in StatusQuery.
  static const dbconn::ColumnMap<ArchiverStatus> kColumns = {
      Field("vt_segment_id", &ArchiverStatus::ContentID), Field("failed_count", &ArchiverStatus::FailedCount),
      Field("last_failed_wal", &ArchiverStatus::LastFailedWAL),
      Field("last_failed_time", &ArchiverStatus::LastFailedTime), Field("failing", &ArchiverStatus::Failing)};
  return kColumns;
}

ArchiverWatch ArchiverWatch::Start(dbconn::DBConn& conn) {
  ArchiverWatch watch;
  Result<std::string> schema = ArchiverViewSchema(conn);
  std::vector<ArchiverStatus> rows;
  Error err = schema.ok() ? conn.Select(rows, StatusQuery(*schema)) : schema.error();
  if (err) {
    vtlog::Verbose("The WAL archivers are not watched during this backup: %s", err);
    return watch;
  }
  // Set only after a successful read: a non-empty query is what makes Check do its work.
  watch.query_ = StatusQuery(*schema);
  for (const ArchiverStatus& row : rows) watch.failed_at_start_[row.ContentID] = row.FailedCount;
  return watch;
}

Error ArchiverWatch::Check(dbconn::DBConn& conn) {
  if (query_.empty()) return {};
  std::vector<ArchiverStatus> rows;
  if (Error err = conn.Select(rows, query_)) {
    vtlog::Debug("unable to read the WAL archivers' status: %s", err);
    return {};
  }
  const auto now = Sys().Now();
  for (const ArchiverStatus& row : rows) {
    auto start = failed_at_start_.find(row.ContentID);
    // An instance with no count from the start, one no longer failing, or one with no new failure
    // since the start is passed over. Erasing its sighting makes a later failure wait the full 60
    // s again.
    if (start == failed_at_start_.end() || !row.Failing || row.FailedCount <= start->second) {
      first_seen_failing_.erase(row.ContentID);
      continue;
    }
    auto seen = first_seen_failing_.find(row.ContentID);
    if (seen == first_seen_failing_.end()) {
      first_seen_failing_[row.ContentID] = {now, row.FailedCount};
      vtlog::Warn("The WAL archiver of %s fails to archive WAL file %s; the backup ends unless it recovers within %d s",
                  InstanceName(row.ContentID), row.LastFailedWAL,
                  std::chrono::duration_cast<std::chrono::seconds>(kGiveUpAfter).count());
      continue;
    }
    // The sighting keeps its first count and time. With 3 failures at the start and 5 when first
    // seen, a count still at 5 after 60 s passes, while 6 returns the error with 6 - 3 = 3
    // failures.
    if (row.FailedCount > seen->second.FailedCount && now - seen->second.At >= kGiveUpAfter) {
      return GivingUp(row, row.FailedCount - start->second);
    }
  }
  return {};
}

}  // namespace savr::backup
