#include "reporting/restore_info.h"

#include "catalog/repo_listing.h"
#include "catalog/wal_file.h"
#include "cluster/dbconn.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "configure/pgbackrest_config.h"
#include "engine/pgbackrest.h"
#include "log/vtlog.h"
#include "recovery/read_replica_conn.h"
#include "recovery/recovery_config.h"
#include "recovery/recovery_state.h"
#include "recovery/restore_state.h"
#include "recovery/stored_config.h"

namespace savr::reporting {
namespace {

constexpr char kReplayPositionQuery[] =
    "SELECT -1 as content_id, (pg_control_checkpoint()).timeline_id, pg_last_wal_replay_lsn() AS replay_lsn\n"
    "UNION ALL\n"
    "SELECT vt_segment_id as content_id, (pg_control_checkpoint()).timeline_id, pg_last_wal_replay_lsn() AS "
    "replay_lsn FROM vt_dist_random('vt_id');";

constexpr char kNotInRecovery[] =
    "\nCannot print the restore progress information since the cluster is not in recovery.\n";

std::string Lookup(const std::map<int, std::string>& table, int content) {
  auto found = table.find(content);
  return found == table.end() ? "" : found->second;
}

// The lag table while the cluster is still in recovery.
Result<std::string> RestoreProgress() {
  Result<std::map<int, std::string>> archived = catalog::GetLatestArchivedWALNames();
  if (!archived.ok()) return archived.error();
  Result<std::map<int, std::string>> replayed = recovery::IsReadReplicaIsEnabled()
                                                    ? GetLastReplayedWALFilesFromLsns()
                                                    : wal_file::GetLastCheckpointWALFilesFromSegments();
  if (!replayed.ok()) return replayed.error();
  return FormatDetailedInfoRestoreOutput(*archived, *replayed);
}

}  // namespace

const dbconn::ColumnMap<WalReplayDetails>& WalReplayDetails::Columns() {
  using dbconn::Field;
  static const dbconn::ColumnMap<WalReplayDetails> columns = {
      Field("content_id", &WalReplayDetails::ContentId),
      Field("timeline_id", &WalReplayDetails::Tli),
      Field("replay_lsn", &WalReplayDetails::Lsn),
  };
  return columns;
}

Result<std::string> RestoreInfoReport() {
  vtlog::Info("Getting restore information");
  if (Error err = recovery::ConfigureVTDBVersionForRestore()) return err;
  if (!recovery::StoredRecoveryClusterConfigExists()) {
    return Error::New("configure restore command needs to be run first");
  }
  Result<recovery::RecoveryClusterConfig> config = recovery::ConfigureFromStoredRecoveryClusterConfig();
  if (!config.ok()) return config.error();
  if (Error err = pgbackrest::ConfigExistsOnCluster()) return err;
  Result<recovery::LastSuccessful> last = recovery::GetLastSuccessfulRestore();
  if (!last.ok()) return last.error();
  std::string status =
      FormatCurrentStatus(last->Type, last->Label, last->RestorePoint, last->StartTimestamp, last->StopTimestamp);
  vtlog::Debug("%s", status);
  if (!recovery::ClusterIsInRecovery()) return status + kNotInRecovery;
  Result<std::string> details = RestoreProgress();
  if (!details.ok()) return details.error();
  return status + *details;
}

std::string FormatCurrentStatus(const std::string& type, const std::string& label, const std::string& restore_point,
                                const std::string& start, const std::string& stop) {
  return "\nLatest Completed Restore Info\n" + std::string(29, '-') + "\n" +
         Sprintf("Restore type:\t%s\n", type == "incr" ? "incremental" : type) +
         Sprintf("Restore point:\t%s\n", restore_point) + Sprintf("Backup label:\t%s\n", label) +
         Sprintf("Restore start:\t%s\n", start) + Sprintf("Restore stop:\t%s\n", stop);
}

Result<std::string> FormatDetailedInfoRestoreOutput(const std::map<int, std::string>& archived,
                                                    const std::map<int, std::string>& replayed) {
  std::string text = "\nCurrent Restore Info\n" + std::string(29, '-') + "\n" +
                     " Segment ID |  Lag  |     Latest archived WAL    |     Last replayed WAL\n" +
                     std::string(76, '-') + "\n";
  for (const cluster::SegConfig& instance : setup::VTDBCluster().Segments) {
    std::string latest = Lookup(archived, instance.ContentID);
    std::string last = Lookup(replayed, instance.ContentID);
    Result<uint32_t> lag = wal_file::CalculateWalFilesDiff(latest, last);
    if (!lag.ok()) return lag.error();
    text += Sprintf("   %4d     | %4d  |  %s  |  %s\n", instance.ContentID, *lag, latest, last);
  }
  return text;
}

Result<std::vector<WalReplayDetails>> GetPgLastWALReplayLsnAndTli() {
  Result<std::string> user = GetDatabaseUser();
  if (!user.ok()) return user.error();
  dbconn::DBConn conn =
      dbconn::NewDBConn("postgres", *user, "localhost", setup::VTDBCluster().GetPortForContent(-1));
  if (Error err = recovery::ReadReplicaConnect(conn)) {
    return Error::WithCause(Sprintf("could not connect to recovery cluster: %s", err), err);
  }
  std::vector<WalReplayDetails> rows;
  if (Error err = conn.Select(rows, kReplayPositionQuery)) {
    return Error::WithCause(Sprintf("could not query for recovery information: %w", err), err);
  }
  return rows;
}

Result<std::map<int, std::string>> GetLastReplayedWALFilesFromLsns() {
  Result<std::vector<WalReplayDetails>> rows = GetPgLastWALReplayLsnAndTli();
  if (!rows.ok()) return rows.error();
  std::map<int, std::string> files;
  for (const WalReplayDetails& row : *rows) {
    Result<std::string> name = wal_file::ComputeWalFileNameFromLsnAndTli(row.Lsn, row.Tli);
    if (!name.ok()) return name.error();
    files[row.ContentId] = *name;
  }
  return files;
}

}  // namespace savr::reporting
