#pragma once
// What `info restore` shows on the recovery cluster: the last successful
// restore and, while the cluster is still in recovery, how many WAL files
// every instance has yet to replay of what the repository has archived.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "recovery/recovery_records.h"
#include "reporting/status_document.h"

namespace savr::reporting {

// The whole report; an error leaves nothing to print.
Result<std::string> RestoreInfoReport();

// One recovery instance as `info restore --output json` shows it.
struct InstanceStatus {
  int Content = 0;
  std::string State;      // the control file's "Database cluster state"
  std::string ReplayLsn;  // replay position (running) or REDO point of the latest checkpoint (stopped)
  std::string ReplayedWal;
  // Proven to stand at the last restore's restore point: stopped in
  // recovery with its minimum recovery ending location at the point, or
  // paused between the point and the WAL switch after it; none when the
  // restore point cannot be read.
  std::optional<bool> AtRestorePoint;
  std::string LatestArchivedWal;
};

struct RestoreStatus {
  recovery::LastSuccessful Last;
  bool LastRunFailed = false;                             // the last restore run failed (its error file is there)
  std::optional<recovery::RestoreInProgress> Unfinished;  // a restore begun and not finished
  bool InRecovery = false;
  bool ReadReplica = false;
  std::vector<InstanceStatus> Instances;   // empty when not in recovery
  std::optional<nlohmann::json> Progress;  // of the restore that runs now
};

nlohmann::json RestoreInfoDocument(const RestoreStatus& status);
// The same facts as the report, as one JSON document or, for --output
// prometheus, as its metrics.
Result<std::string> RestoreStatusReport(const ReportOutput& output);
// "Database cluster state", "Latest checkpoint's REDO location" and "...REDO
// WAL file" of pg_controldata's output; missing lines give empty texts.
InstanceStatus ParseControlData(int content, const std::string& output);

// The block describing the last successful restore ("incr" is shown as
// "incremental").
std::string FormatCurrentStatus(const std::string& type, const std::string& label, const std::string& restore_point,
                                const std::string& start, const std::string& stop);
// The lag table, one row per instance of the current cluster in its order;
// a content missing from either table fails the lag computation.
Result<std::string> FormatDetailedInfoRestoreOutput(const std::map<int, std::string>& archived,
                                                    const std::map<int, std::string>& replayed);
// Per content id, the WAL file holding the replay position of the running
// read replica's instances.
Result<std::map<int, std::string>> GetLastReplayedWALFilesFromLsns();

}  // namespace savr::reporting
