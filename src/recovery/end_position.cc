#include "recovery/end_position.h"

#include <vector>

#include "catalog/listing_text.h"
#include "catalog/wal_file.h"
#include "cluster/report.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "common/quote.h"
#include "common/system.h"
#include "log/vtlog.h"
#include "recovery/cluster_control.h"
#include "recovery/restore_point_reached.h"

namespace savr::recovery {
namespace {

// Why a position fails the rule, or "" when it satisfies it.
std::string Mismatch(const std::string& position, const restore_point::RestorePointMetadata& point, EndRule rule) {
  Result<uint64_t> ended = wal_file::ConvertLSNStringToUInt64(position);
  Result<uint64_t> restore = wal_file::ConvertLSNStringToUInt64(point.RestoreLSN);
  Result<uint64_t> switched = wal_file::ConvertLSNStringToUInt64(point.SwitchWAL);
  std::string expected = rule == EndRule::kAtMostRestorePoint
                             ? Sprintf("at most %s", point.RestoreLSN)
                             : Sprintf("%s or later, before the WAL switch at %s", point.RestoreLSN, point.SwitchWAL);
  std::string shown = position.empty() ? "an unknown position" : position;
  if (!ended.ok() || !restore.ok() || !switched.ok()) return Sprintf("ended at %s, expected %s", shown, expected);
  bool fits = rule == EndRule::kAtMostRestorePoint ? *ended <= *restore : *ended >= *restore && *ended < *switched;
  return fits ? "" : Sprintf("ended at %s, expected %s", shown, expected);
}

// One shell command per instance; its trimmed standard output is the
// instance's position.
Result<EndPositions> ReadOnEveryInstance(const std::string& announcement,
                                         const cluster::ContentTextGenerator& command) {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  cluster::RemoteOutput output =
      cluster.GenerateAndExecuteCommand(announcement, cluster::ScopeIncludeCoordinator, command);
  if (Error err = setup::ReportFailedRun(output, {"Could not read where recovery ended", "recovery end"},
                                         "unable to read where recovery ended on one or several segments")) {
    return err;
  }
  EndPositions positions;
  for (const cluster::ShellCommand& run : output.Commands) positions[run.Content] = catalog::TrimSpace(run.Stdout);
  return positions;
}

// pg_controldata's "Minimum recovery ending location" of a stopped server.
// Its replay position is gone with the process, and the REDO location of its
// latest checkpoint lies before the restore point.
Result<EndPositions> ReadMinimumRecoveryEndingLocations() {
  Result<EndPositions> control_files =
      ReadOnEveryInstance("Reading the minimum recovery ending location of every segment", [](int content) {
        return Sprintf("source %s && pg_controldata %s", VantariPathScript(),
                       ShellWord(setup::VTDBCluster().GetDirForContent(content)));
      });
  if (!control_files.ok()) return control_files.error();
  for (auto& [content, text] : *control_files) text = MinimumRecoveryEndingLocation(text);
  return control_files;
}

// The switch point of the newest timeline: the last entry of the highest
// numbered history file is where the server ended recovery ("parent TLI,
// switch point, reason"). PostgreSQL writes it once, at promotion, from the
// end of the last record it replayed; the newest timeline is always above
// every timeline that the archive or pg_wal already holds. An instance that
// left recovery without a history file (it never promoted) has no position.
Result<EndPositions> ReadTimelineSwitchPoints() {
  const char* wal_dir = setup::VTDBVersion().AtLeast("7") ? "pg_wal" : "pg_xlog";
  return ReadOnEveryInstance("Reading the timeline switch point of every segment", [wal_dir](int content) {
    // Shell builtins only: the glob lists the files in the order `ls | sort`
    // did, and the loop keeps the second field of the last line that is
    // neither a comment nor blank, as awk did.
    return Sprintf(
        "cd %s || exit 1; newest=; for file in *.history; do [ -e \"$file\" ] && newest=$file; done; "
        "[ -z \"$newest\" ] || { set -f; point=; while IFS= read -r line || [ -n \"$line\" ]; do "
        "case $line in '#'*) continue ;; esac; set -- $line; [ $# -eq 0 ] || point=$2; done <\"$newest\"; "
        "printf '%%s\\n' \"$point\"; }",
        ShellWord(JoinPath(setup::VTDBCluster().GetDirForContent(content), wal_dir)));
  });
}

// pg_last_wal_replay_lsn() of every paused instance, through the coordinator.
Result<EndPositions> PausedReplayPositions() {
  Result<std::vector<ReplayPosition>> rows = ReadReplayPositions();
  if (!rows.ok()) return rows.error();
  EndPositions positions;
  for (const ReplayPosition& row : *rows) positions[row.ContentId] = row.Lsn;
  return positions;
}

}  // namespace

Error CheckEndPositions(const EndPositions& ended, const restore_point::RestorePointMetadataFile& target,
                        EndRule rule) {
  std::vector<std::string> wrong;
  for (const auto& [content, position] : ended) {
    auto point = target.Metadata.find(std::to_string(content));
    std::string why = point == target.Metadata.end()
                          ? Sprintf("ended at %s, but the restore point has no position for it", position)
                          : Mismatch(position, point->second, rule);
    if (!why.empty()) wrong.push_back(Sprintf("content %d %s", content, why));
  }
  if (wrong.empty()) return {};
  std::string list;
  for (const std::string& entry : wrong) list += (list.empty() ? "" : "; ") + entry;
  return Error::New(
      Sprintf("recovery did not end at restore point %s on every segment: %s", target.RestorePointName, list));
}

std::string MinimumRecoveryEndingLocation(const std::string& control_data) {
  // As `sed -n 's/^Minimum recovery ending location: *//p'` printed it, trimmed.
  static constexpr std::string_view kLabel = "Minimum recovery ending location:";
  std::string found;
  for (const std::string& line : catalog::ListingLines(control_data)) {
    if (!line.starts_with(kLabel)) continue;
    size_t value = line.find_first_not_of(' ', kLabel.size());
    if (value != std::string::npos) found += line.substr(value);
    found += "\n";
  }
  return catalog::TrimSpace(found);
}

Error CheckRecoveryEndedAt(const restore_point::RestorePointMetadataFile& target, RecoveryEnd how,
                           const ControlFiles& stopped) {
  Result<EndPositions> ended = EndPositions();
  if (how == RecoveryEnd::kStoppedInRecovery && !stopped.empty()) {
    for (const auto& [content, control_data] : stopped) (*ended)[content] = MinimumRecoveryEndingLocation(control_data);
  } else {
    ended = how == RecoveryEnd::kStoppedInRecovery ? ReadMinimumRecoveryEndingLocations()
            : how == RecoveryEnd::kPausedReplica   ? PausedReplayPositions()
                                                   : ReadTimelineSwitchPoints();
  }
  if (!ended.ok()) return ended.error();
  if (Error err = CheckEndPositions(*ended, target,
                                    how == RecoveryEnd::kStoppedInRecovery ? EndRule::kAtMostRestorePoint
                                                                           : EndRule::kBetweenRestorePointAndSwitch)) {
    return err;
  }
  vtlog::Info("Every segment ended recovery at restore point %s", target.RestorePointName);
  return {};
}

}  // namespace savr::recovery
