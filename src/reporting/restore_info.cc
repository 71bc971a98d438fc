/*
 * Builds the restore report of the recovery cluster: plain text in RestoreInfoReport, a JSON
 * document or its metrics in RestoreStatusReport. Both start with PrepareRestoreInfo and collect
 * WAL positions per instance only while the cluster is in recovery, from live replay in Read
 * Replica mode and from the latest checkpoint otherwise. The second path first gathers its facts
 * in a RestoreStatus, which RestoreInfoDocument renders without further cluster access. A lag that
 * cannot be computed ends the text report, but in the document it only marks the instance
 * concerned.
 */
#include "reporting/restore_info.h"

#include <functional>
#include <sstream>

#include "catalog/listing_text.h"
#include "catalog/repo_listing.h"
#include "catalog/wal_file.h"
#include "cluster/dbconn.h"
#include "cluster/report.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "common/quote.h"
#include "common/system.h"
#include "common/text.h"
#include "configure/pgbackrest_config.h"
#include "engine/pgbackrest.h"
#include "log/vtlog.h"
#include "recovery/cluster_control.h"
#include "recovery/cluster_probe.h"
#include "recovery/end_position.h"
#include "recovery/read_replica_conn.h"
#include "recovery/recovery_config.h"
#include "recovery/recovery_records.h"
#include "recovery/restore_display.h"
#include "recovery/stored_config.h"
#include "reporting/metrics.h"
#include "reporting/status_document.h"
#include "restore_point/metadata_repository.h"

namespace savr::reporting {
namespace {

constexpr char kNotInRecovery[] =
    "\nCannot print the restore progress information since the cluster is not in recovery.\n";

// A missing content gives an empty text instead of an error, which leaves it to the lag
// computation to reject the name.
std::string Lookup(const std::map<int, std::string>& table, int content) {
  auto found = table.find(content);
  return found == table.end() ? "" : found->second;
}

// The lag table while the cluster is still in recovery.
Result<std::string> RestoreProgress() {
  Result<std::map<int, std::string>> archived = catalog::GetLatestArchivedWALNames();
  if (!archived.ok()) return archived.error();
  // In Read Replica mode the instances are asked for their live replay position, which can be
  // ahead of their last checkpoint; otherwise the checkpoint's WAL file is what counts as
  // replayed.
  Result<std::map<int, std::string>> replayed = recovery::IsReadReplicaEnabled()
                                                    ? GetLastReplayedWALFilesFromLsns()
                                                    : wal_file::GetLastCheckpointWALFilesFromSegments();
  if (!replayed.ok()) return replayed.error();
  return FormatDetailedInfoRestoreOutput(*archived, *replayed);
}

// Every instance's control file, on its host.
Result<std::map<int, std::string>> ControlData() {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  cluster::RemoteOutput output = cluster.GenerateAndExecuteCommand(
      "Reading the control data of the recovery instances", cluster::ScopeIncludeCoordinator, [&](int content) {
        // Each instance gets a command with its own data directory. The && keeps the control data
        // command from running when the path script cannot be sourced.
        return Sprintf("source %s && %s", recovery::VantariPathScript(),
                       recovery::ControlDataCommand(cluster.GetDirForContent(content)));
      });
  // One failed instance fails the whole reading, so callers do not get a map with silent gaps.
  if (output.NumErrors > 0) {
    return Error::New(setup::FormatClusterErrorFromOutput("Could not run pg_controldata", "pg_controldata", output));
  }
  std::map<int, std::string> texts;
  // Keyed by the content each command carries, so the order of the results does not matter.
  for (const cluster::ShellCommand& command : output.Commands) texts[command.Content] = command.Stdout;
  return texts;
}

// Whether the instance is proven to stand at the restore point: a stopped
// one by its control file, a running one by its pause; none when the
// record cannot be read or does not describe the instance.
std::optional<bool> ProvenAtRestorePoint(const Result<restore_point::RestorePointMetadataFile>& target, int content,
                                         const std::function<bool(const restore_point::RestorePointMetadata&)>& at) {
  // An unreadable record gives none, not false: false would claim that the instance stands
  // elsewhere, and the overall metric would then report 0.
  if (!target.ok()) return std::nullopt;
  // The record keys its entries by the content id as text, so content 0 is looked up as "0".
  auto entry = target->Metadata.find(std::to_string(content));
  if (entry == target->Metadata.end()) return std::nullopt;
  return at(entry->second);
}

// Where each instance of the recovering cluster stands against the restore
// point of the last restore and the archive.
Result<std::vector<InstanceStatus>> RecoveringInstances(const std::string& restore_point, bool read_replica) {
  // The archive and the control files are required, and an error in either ends the report. The
  // restore point's record further down is optional.
  Result<std::map<int, std::string>> archived = catalog::GetLatestArchivedWALNames();
  if (!archived.ok()) return archived.error();
  Result<std::map<int, std::string>> control = ControlData();
  if (!control.ok()) return control.error();
  std::map<int, recovery::ReplayPosition> replay;
  // Replay positions are queried only in Read Replica mode; otherwise the control files supply the
  // position.
  if (read_replica) {
    Result<std::vector<recovery::ReplayPosition>> rows = recovery::ReadReplayPositions();
    if (!rows.ok()) return rows.error();
    for (const recovery::ReplayPosition& row : *rows) replay[row.ContentId] = row;
  }
  // An error here is kept in the Result and not returned: ProvenAtRestorePoint turns it into an
  // unknown verdict for each instance, and the rest of the status is still shown.
  Result<restore_point::RestorePointMetadataFile> target = restore_point::GetRestorePointMetadata("", restore_point);
  std::vector<InstanceStatus> instances;
  for (const cluster::SegConfig& segment : setup::VTDBCluster().Segments) {
    // Fills in the state and the latest checkpoint's REDO position; the Read Replica branch below
    // replaces the position but keeps the state.
    InstanceStatus instance = ParseControlData(segment.ContentID, Lookup(*control, segment.ContentID));
    instance.LatestArchivedWal = Lookup(*archived, segment.ContentID);
    if (read_replica) {
      auto row = replay.find(segment.ContentID);
      // Without its row the instance would show the checkpoint position as if it were live, so the
      // report fails instead. A missing archived WAL is milder: it stays empty and shows up as a
      // lag error.
      if (row == replay.end()) return Error::New(Sprintf("no replay position of content %d", segment.ContentID));
      Result<std::string> file = wal_file::ComputeWalFileNameFromLsnAndTli(row->second.Lsn, row->second.Timeline);
      if (!file.ok()) return file.error();
      instance.ReplayLsn = row->second.Lsn;
      instance.ReplayedWal = *file;
      const recovery::ReplayPosition& position = row->second;
      instance.AtRestorePoint = ProvenAtRestorePoint(target, segment.ContentID, [&](const auto& point) {
        // Both conditions are needed: an instance that is still replaying may pass through the
        // range and move on, so only a paused one proves anything.
        return position.Paused &&
               recovery::EndsAt(position.Lsn, point, recovery::EndRule::kBetweenRestorePointAndSwitch);
      });
    } else {
      // Read from the control text again because InstanceStatus has no member for this location;
      // it serves only the verdict.
      std::string stopped_at = recovery::MinimumRecoveryEndingLocation(Lookup(*control, segment.ContentID));
      instance.AtRestorePoint = ProvenAtRestorePoint(target, segment.ContentID, [&](const auto& point) {
        // The state must match as well as the location, so an instance in another state gets false
        // even when its ending location fits. The lambda runs inside the call, before instance is
        // moved into the list, so its references are still valid.
        return instance.State == recovery::kShutDownInRecovery && recovery::StoppedAtRestorePoint(stopped_at, point);
      });
    }
    instances.push_back(std::move(instance));
  }
  return instances;
}

}  // namespace

// The recovery cluster from its stored configuration, and its last
// successful restore.
static Result<recovery::LastSuccessful> PrepareRestoreInfo() {
  vtlog::Info("Getting restore information");
  // Checked before entering the recovery cluster, so that a missing configuration is reported as
  // the command the user has to run first.
  if (!recovery::StoredRecoveryClusterConfigExists()) {
    return Error::New("configure restore command needs to be run first");
  }
  Result<recovery::RecoveryClusterEntry> entry = recovery::EnterRecoveryCluster();
  if (!entry.ok()) return entry.error();
  if (Error err = pgbackrest::ConfigExistsOnCluster()) return err;
  // Read only after the configuration checks have passed, so their errors come before one about
  // the restore records.
  return recovery::GetLastSuccessfulRestore();
}

Result<std::string> RestoreInfoReport() {
  Result<recovery::LastSuccessful> last = PrepareRestoreInfo();
  if (!last.ok()) return last.error();
  std::string status =
      FormatCurrentStatus(last->Type, last->Label, last->RestorePoint, last->StartTimestamp, last->StopTimestamp);
  // Logged before the progress is gathered, so the last restore can still be found in the debug
  // log when a later step fails and the caller gets only the error.
  vtlog::Debug("%s", status);
  // Outside recovery there is no lag to show, so the report ends here successfully, with a note in
  // place of the table.
  if (!recovery::ClusterIsInRecovery()) return status + kNotInRecovery;
  Result<std::string> details = RestoreProgress();
  if (!details.ok()) return details.error();
  return status + *details;
}

std::string FormatCurrentStatus(const std::string& type, const std::string& label, const std::string& restore_point,
                                const std::string& start, const std::string& stop) {
  // The rule of 29 dashes is as long as the title above it. Only "incr" is translated; other types
  // are printed as recorded.
  return "\nLatest Completed Restore Info\n" + std::string(29, '-') + "\n" +
         Sprintf("Restore type:\t%s\n", type == "incr" ? "incremental" : type) +
         Sprintf("Restore point:\t%s\n", restore_point) + Sprintf("Backup label:\t%s\n", label) +
         Sprintf("Restore start:\t%s\n", start) + Sprintf("Restore stop:\t%s\n", stop);
}

Result<std::string> FormatDetailedInfoRestoreOutput(const std::map<int, std::string>& archived,
                                                    const std::map<int, std::string>& replayed) {
  // The 76 dashes match a full row: the two narrow columns and their bars take 21 characters, the
  // archived column 2 + 24 + 2 and a bar, the last one 2 + 24, with WAL file names of 24
  // characters.
  std::string text = "\nCurrent Restore Info\n" + std::string(29, '-') + "\n" +
                     " Segment ID |  Lag  |     Latest archived WAL    |     Last replayed WAL\n" +
                     std::string(76, '-') + "\n";
  for (const cluster::SegConfig& instance : setup::VTDBCluster().Segments) {
    std::string latest = Lookup(archived, instance.ContentID);
    std::string last = Lookup(replayed, instance.ContentID);
    Result<uint32_t> lag = wal_file::CalculateWalFilesDiff(latest, last);
    // One instance without a computable lag discards the rows built so far, unlike the JSON
    // document, which keeps the other instances.
    if (!lag.ok()) return lag.error();
    text += Sprintf("   %4d     | %4d  |  %s  |  %s\n", instance.ContentID, *lag, latest, last);
  }
  return text;
}

// Converts each position with the timeline reported beside it, since a WAL file name contains the
// timeline as well as the location. The first failed conversion ends the call without a partial
// map.
Result<std::map<int, std::string>> GetLastReplayedWALFilesFromLsns() {
  Result<std::vector<recovery::ReplayPosition>> rows = recovery::ReadReplayPositions();
  if (!rows.ok()) return rows.error();
  std::map<int, std::string> files;
  for (const recovery::ReplayPosition& row : *rows) {
    Result<std::string> name = wal_file::ComputeWalFileNameFromLsnAndTli(row.Lsn, row.Timeline);
    if (!name.ok()) return name.error();
    files[row.ContentId] = *name;
  }
  return files;
}

InstanceStatus ParseControlData(int content, const std::string& output) {
  InstanceStatus instance;
  instance.Content = content;
  std::istringstream lines(output);
  std::string line;
  // Captures the line by reference, so each call tests the line just read. The key must start the
  // line and be followed directly by a colon, which keeps a longer label with the same beginning
  // from matching; the padding after the colon is trimmed.
  auto value_of = [&line](const std::string& key) -> std::optional<std::string> {
    if (line.rfind(key + ":", 0) != 0) return std::nullopt;
    return TrimSpace(line.substr(key.size() + 1));
  };
  // Lines with other labels are passed over. If a label came twice, the later value would win.
  while (std::getline(lines, line)) {
    if (auto v = value_of("Database cluster state")) instance.State = *v;
    if (auto v = value_of("Latest checkpoint's REDO location")) instance.ReplayLsn = *v;
    if (auto v = value_of("Latest checkpoint's REDO WAL file")) instance.ReplayedWal = *v;
  }
  return instance;
}

nlohmann::json RestoreInfoDocument(const RestoreStatus& status) {
  using nlohmann::json;
  // Starts as an array, so that a cluster out of recovery shows [] and not null.
  json instances = json::array();
  for (const InstanceStatus& instance : status.Instances) {
    json entry = {{"content", instance.Content},
                  {"state", instance.State},
                  {"replay_lsn", instance.ReplayLsn},
                  {"replayed_wal", instance.ReplayedWal},
                  {"at_restore_point", instance.AtRestorePoint ? json(*instance.AtRestorePoint) : json(nullptr)},
                  {"latest_archived_wal", instance.LatestArchivedWal}};
    // The difference is taken from the same two names the entry shows, so a reader can check it.
    // On failure lag_files is null and lag_error, present only then, gives the reason.
    Result<uint32_t> lag = wal_file::CalculateWalFilesDiff(instance.LatestArchivedWal, instance.ReplayedWal);
    entry["lag_files"] = lag.ok() ? json(*lag) : json(nullptr);
    if (!lag.ok()) entry["lag_error"] = lag.error().Message();
    instances.push_back(std::move(entry));
  }
  // Null means that no restore was left unfinished; RestoreInfoMetrics tests for exactly this to
  // report 0 or 1.
  json unfinished = nullptr;
  if (status.Unfinished) {
    unfinished = {{"type", status.Unfinished->Type},
                  {"restore_point", status.Unfinished->RestorePoint},
                  {"backup_label", status.Unfinished->Label},
                  {"start", status.Unfinished->StartTimestamp}};
  }
  // RestoreInfoMetrics reads these members by name and throws if one it uses is missing, so a
  // renamed member must be changed there too.
  return {{"version", kStatusDocumentVersion},
          {"last_restore",
           {{"type", status.Last.Type == "incr" ? "incremental" : status.Last.Type},
            {"restore_point", status.Last.RestorePoint},
            {"backup_label", status.Last.Label},
            {"start", status.Last.StartTimestamp},
            {"stop", status.Last.StopTimestamp}}},
          {"last_restore_failed", status.LastRunFailed},
          {"unfinished_restore", unfinished},
          {"in_recovery", status.InRecovery},
          {"promoted", !status.InRecovery},
          {"read_replica", status.ReadReplica},
          {"instances", instances},
          {"progress", status.Progress ? *status.Progress : json(nullptr)}};
}

Result<std::string> RestoreStatusReport(const ReportOutput& output) {
  Result<recovery::LastSuccessful> last = PrepareRestoreInfo();
  if (!last.ok()) return last.error();
  RestoreStatus status;
  status.Last = *last;
  status.LastRunFailed = recovery::IsRestoreError();
  Result<std::optional<recovery::RestoreInProgress>> unfinished = recovery::GetRestoreInProgress();
  if (!unfinished.ok()) return unfinished.error();
  status.Unfinished = *unfinished;
  // Read once and kept in the status, so that the choice to collect instances and the in_recovery
  // and promoted members agree.
  status.InRecovery = recovery::ClusterIsInRecovery();
  status.ReadReplica = recovery::IsReadReplicaEnabled();
  status.Progress = recovery::RunningRestoreProgress();
  // Out of recovery no instance is asked for its control data and the list stays empty.
  if (status.InRecovery) {
    Result<std::vector<InstanceStatus>> instances = RecoveringInstances(status.Last.RestorePoint, status.ReadReplica);
    if (!instances.ok()) return instances.error();
    status.Instances = std::move(*instances);
  }
  nlohmann::json document = RestoreInfoDocument(status);
  // The metrics are built from the finished document, so both formats state the same facts. A Kind
  // other than kPrometheus gets the JSON text here, kText included.
  if (output.Kind == OutputKind::kPrometheus) return DeliverMetrics(RestoreInfoMetrics(document), output.MetricsFile);
  return DocumentText(document);
}

}  // namespace savr::reporting
