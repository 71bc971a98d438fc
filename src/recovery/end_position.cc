/*
 * Checks where recovery stopped on the instances of the current cluster by comparing the LSN of
 * each with the restore point's entry for its content ID. ReplayToRestorePoint works before the
 * cluster is up: it starts instances, waits for them to shut down and reads their control files,
 * repeating for those that stopped short. CheckRecoveryEndedAt works afterwards, taking positions
 * from timeline history files after a promotion or from a query on paused replicas. Both collect
 * one text per wrong instance and return them together in a single error, so that one run names
 * all the offenders.
 */
#include "recovery/end_position.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <vector>

#include "catalog/listing_text.h"
#include "catalog/wal_file.h"
#include "cluster/report.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "common/quote.h"
#include "common/system.h"
#include "common/text.h"
#include "log/vtlog.h"
#include "recovery/cluster_control.h"
#include "recovery/restore_point_reached.h"

namespace savr::recovery {
namespace {

// Why a position fails the rule, or "" when it satisfies it.
std::string Mismatch(const std::string& position, const restore_point::RestorePointMetadata& point, EndRule rule) {
  // All three positions must parse, even under kAtMostRestorePoint, which does not compare the WAL
  // switch. Text that does not parse, such as an empty position, counts as a mismatch and not as a
  // separate kind of error.
  Result<uint64_t> ended = wal_file::ConvertLSNStringToUInt64(position);
  Result<uint64_t> restore = wal_file::ConvertLSNStringToUInt64(point.RestoreLSN);
  Result<uint64_t> switched = wal_file::ConvertLSNStringToUInt64(point.SwitchWAL);
  std::string expected = rule == EndRule::kAtMostRestorePoint
                             ? Sprintf("at most %s", point.RestoreLSN)
                             : Sprintf("%s or later, before the WAL switch at %s", point.RestoreLSN, point.SwitchWAL);
  std::string shown = position.empty() ? "an unknown position" : position;
  if (!ended.ok() || !restore.ok() || !switched.ok()) return Sprintf("ended at %s, expected %s", shown, expected);
  // With R = 0/3000148 and S = 0/4000000, a position of 0/3000180 fits between the two but fails
  // kAtMostRestorePoint. S itself is excluded, R is allowed by both rules.
  bool fits = rule == EndRule::kAtMostRestorePoint ? *ended <= *restore : *ended >= *restore && *ended < *switched;
  return fits ? "" : Sprintf("ended at %s, expected %s", shown, expected);
}

// "content N <why>" of an instance whose position fails the rule, or "".
std::string ContentMismatch(int content, const std::string& position,
                            const restore_point::RestorePointMetadataFile& target, EndRule rule) {
  // The metadata is keyed by the content ID as decimal text. An instance without an entry is a
  // mismatch, which lets callers look entries up with at() once the check has passed.
  auto point = target.Metadata.find(std::to_string(content));
  std::string why = point == target.Metadata.end()
                        ? Sprintf("ended at %s, but the restore point has no position for it", position)
                        : Mismatch(position, point->second, rule);
  return why.empty() ? "" : Sprintf("content %d %s", content, why);
}

// Callers pass a list with at least one entry; an empty one would still produce an error, with
// nothing after the colon.
Error NotEndedAtError(const restore_point::RestorePointMetadataFile& target, const std::vector<std::string>& wrong) {
  std::string list;
  for (const std::string& entry : wrong) list += (list.empty() ? "" : "; ") + entry;
  return Error::New(
      Sprintf("recovery did not end at restore point %s on every segment: %s", target.RestorePointName, list));
}

// The value after a label of pg_controldata's output (read in the C
// locale), trimmed; "" when no line carries the label.
std::string ControlValue(const std::string& control_data, std::string_view label) {
  // Values are gathered from each line that starts with the label, one per row. A label with
  // nothing after it adds only a line break, which the final trim removes, so it reads the same as
  // a missing label.
  std::string found;
  for (const std::string& line : catalog::ListingLines(control_data)) {
    if (!line.starts_with(label)) continue;
    size_t value = line.find_first_not_of(' ', label.size());
    if (value != std::string::npos) found += line.substr(value);
    found += "\n";
  }
  return TrimSpace(found);
}

// Gives 0 for text that does not start with a digit or does not fit 32 bits, because from_chars
// then leaves the variable alone. Callers treat 0 as "no timeline".
uint32_t ParseTimeline(const std::string& text) {
  uint32_t timeline = 0;
  std::from_chars(text.data(), text.data() + text.size(), timeline);
  return timeline;
}

// One shell command per instance; its trimmed standard output is the
// instance's answer.
Result<EndPositions> ReadOnEveryInstance(const std::string& announcement,
                                         const cluster::ContentTextGenerator& command) {
  // Runs on the coordinator as well as the segments. A reported failure returns before any answer
  // is stored, so the callers do not judge a partial set of positions.
  const cluster::Cluster& cluster = setup::VTDBCluster();
  cluster::RemoteOutput output =
      cluster.GenerateAndExecuteCommand(announcement, cluster::ScopeIncludeCoordinator, command);
  if (Error err = setup::ReportFailedRun(output, {"Could not read where recovery ended", "recovery end"},
                                         "unable to read where recovery ended on one or several segments")) {
    return err;
  }
  EndPositions positions;
  for (const cluster::ShellCommand& run : output.Commands) positions[run.Content] = TrimSpace(run.Stdout);
  return positions;
}

// Eight upper-case hexadecimal digits, as PostgreSQL names these files: timeline 10 gives
// 0000000A.history.
std::string HistoryFileName(uint32_t timeline) { return Sprintf("%08X.history", timeline); }

// The last entry of a timeline history file ("parent TLI, switch point,
// reason"): where the server ended recovery on the parent timeline and
// began this one. PostgreSQL writes the file once, at promotion, from the
// end of the last record it replayed.
struct TimelineBranch {
  // 0 when the first field of the entry is not a number.
  uint32_t Parent = 0;
  // LSN text as it stands in the file; it is parsed only when checked against the restore point.
  std::string SwitchPoint;
};

// Entries run from the oldest timeline to the newest, so each one overwrites the one before and
// the last remains. A line "1, 0/3000180, reason" with tabs between gives parent 1 and switch
// point 0/3000180. Empty when the file is missing, or has only blank lines, comments or entries of
// one field.
std::optional<TimelineBranch> LastBranch(const std::string& history) {
  std::optional<TimelineBranch> last;
  for (const std::string& line : catalog::ListingLines(history)) {
    std::string entry = TrimSpace(line);
    if (entry.empty() || entry.starts_with("#")) continue;
    std::vector<std::string> fields;
    // Splits on runs of spaces and tabs. The reason is split into words too, which does no harm as
    // only the first two fields are used.
    for (size_t at = 0; at < entry.size();) {
      size_t start = entry.find_first_not_of(" \t", at);
      if (start == std::string::npos) break;
      size_t end = entry.find_first_of(" \t", start);
      fields.push_back(entry.substr(start, end == std::string::npos ? std::string::npos : end - start));
      at = end == std::string::npos ? entry.size() : end;
    }
    if (fields.size() >= 2) last = TimelineBranch{ParseTimeline(fields[0]), fields[1]};
  }
  return last;
}

// Where every promoted instance ended recovery: the history file of the
// timeline it is on now, in its WAL directory. A history file of a higher
// timeline proves nothing: it may be left by a promotion that was
// interrupted, and PostgreSQL takes the first free timeline number, not
// the one after the highest file.
Error CheckPromotedAt(const restore_point::RestorePointMetadataFile& target, const ControlFiles& control) {
  // The WAL directory has a different name before version 7.
  const char* wal_dir = setup::VTDBVersion().AtLeast("7") ? "pg_wal" : "pg_xlog";
  std::map<int, uint32_t> timelines;
  for (int content : setup::VTDBCluster().ContentIDs) {
    auto file = control.find(content);
    // An instance without a control file gets timeline 0 and still goes through the loop below,
    // where it is reported by name.
    timelines[content] = file == control.end() ? 0 : CurrentTimeline(file->second);
  }
  Result<EndPositions> histories =
      ReadOnEveryInstance("Reading the timeline history of every segment", [&](int content) {
        std::string file = HistoryFileName(timelines[content]);
        // A missing history file prints nothing and succeeds, so that the instance gets its own
        // message below. A WAL directory that cannot be entered or a file that cannot be read
        // fails the whole step. The file name needs no quoting, being hexadecimal digits and a
        // fixed suffix.
        return Sprintf("cd %s || exit 1; [ ! -e %s ] || cat %s",
                       ShellWord(JoinPath(setup::VTDBCluster().GetDirForContent(content), wal_dir)), file, file);
      });
  if (!histories.ok()) return histories.error();
  std::vector<std::string> wrong;
  for (const auto& [content, history] : *histories) {
    uint32_t timeline = timelines[content];
    auto point = target.Metadata.find(std::to_string(content));
    // 0 when the restore point has no entry for the content or the entry gives no timeline. The
    // two timeline comparisons are then skipped, and a missing entry is reported by
    // ContentMismatch in the last case.
    uint32_t point_timeline = point == target.Metadata.end() ? 0 : point->second.TimelineID;
    std::optional<TimelineBranch> branch = LastBranch(history);
    // The order matters: each case relies on the earlier ones having been ruled out, and the
    // branch is read only after the case that finds it absent. With the restore point on timeline
    // 1, an instance on timeline 2 that branched from 1 inside [R, S) passes them all.
    if (timeline == 0) {
      wrong.push_back(Sprintf("content %d shows no timeline in its control file", content));
    } else if (point_timeline != 0 && timeline == point_timeline) {
      wrong.push_back(
          Sprintf("content %d is on timeline %d, the restore point's: it left recovery without a "
                  "promotion",
                  content, timeline));
    } else if (!branch) {
      wrong.push_back(Sprintf("content %d is on timeline %d, whose history file %s is not in %s", content, timeline,
                              HistoryFileName(timeline), wal_dir));
    } else if (point_timeline != 0 && branch->Parent != point_timeline) {
      wrong.push_back(Sprintf("content %d began timeline %d from timeline %d, expected from timeline %d", content,
                              timeline, branch->Parent, point_timeline));
    } else if (std::string why =
                   ContentMismatch(content, branch->SwitchPoint, target, EndRule::kBetweenRestorePointAndSwitch);
               !why.empty()) {
      wrong.push_back(why);
    }
  }
  return wrong.empty() ? Error() : NotEndedAtError(target, wrong);
}

// pg_last_wal_replay_lsn() of every paused instance, through the coordinator.
Result<EndPositions> PausedReplayPositions() {
  // A paused replica is still running, and a running server's control file can lag behind its
  // replay, so the servers are asked instead.
  Result<std::vector<ReplayPosition>> rows = ReadReplayPositions();
  if (!rows.ok()) return rows.error();
  EndPositions positions;
  for (const ReplayPosition& row : *rows) positions[row.ContentId] = row.Lsn;
  return positions;
}

// Instances whose control file shows no location get "", which no rule accepts.
EndPositions MinimumRecoveryEndingLocations(const ControlFiles& control) {
  EndPositions positions;
  for (const auto& [content, control_data] : control) positions[content] = MinimumRecoveryEndingLocation(control_data);
  return positions;
}

}  // namespace

// Judges just the instances present in the map and succeeds on an empty one, so the caller has to
// supply an entry for each instance it wants checked.
Error CheckEndPositions(const EndPositions& ended, const restore_point::RestorePointMetadataFile& target,
                        EndRule rule) {
  std::vector<std::string> wrong;
  for (const auto& [content, position] : ended) {
    if (std::string why = ContentMismatch(content, position, target, rule); !why.empty()) wrong.push_back(why);
  }
  return wrong.empty() ? Error() : NotEndedAtError(target, wrong);
}

bool EndsAt(const std::string& position, const restore_point::RestorePointMetadata& point, EndRule rule) {
  return Mismatch(position, point, rule).empty();
}

// Compares numbers rather than text, and needs only R to parse, not the WAL switch.
bool StoppedAtRestorePoint(const std::string& position, const restore_point::RestorePointMetadata& point) {
  Result<uint64_t> ended = wal_file::ConvertLSNStringToUInt64(position);
  Result<uint64_t> restore = wal_file::ConvertLSNStringToUInt64(point.RestoreLSN);
  return ended.ok() && restore.ok() && *ended == *restore;
}

Error ReplayToRestorePoint(const restore_point::RestorePointMetadataFile& target, Duration interval, bool started) {
  const std::vector<int>& every_content = setup::VTDBCluster().ContentIDs;
  std::set<int> starting(every_content.begin(), every_content.end());
  EndPositions before;  // where the instances started again had stopped
  // Only the first round can skip the start, when the caller has done it; later rounds have to
  // start the instances they wait for.
  for (bool start = !started;; start = true) {
    Result<ControlFiles> down = WaitForInstancesToReplayAndShutdown(starting, interval, start);
    if (!down.ok()) return down.error();
    EndPositions ended = MinimumRecoveryEndingLocations(*down);
    // Comes before the loop because it settles two things for it: each content has a metadata
    // entry, so at() cannot throw, and no position lies past R, so one that differs from R is
    // short of it.
    if (Error err = CheckEndPositions(ended, target, EndRule::kAtMostRestorePoint)) return err;
    std::set<int> short_of_point;
    std::vector<std::string> where, stuck;
    for (const auto& [content, position] : ended) {
      const restore_point::RestorePointMetadata& point = target.Metadata.at(std::to_string(content));
      if (StoppedAtRestorePoint(position, point)) continue;
      short_of_point.insert(content);
      where.push_back(Sprintf("content %d at %s, expected %s", content, position, point.RestoreLSN));
      // Compares with the previous round only, so an instance is started again at least once
      // before it can count as stuck. With R = 0/5000100, stops at 0/4000060, 0/4800000 and
      // 0/5000100 succeed in the third round, while 0/4000060 twice in a row is an error.
      auto earlier = before.find(content);
      if (earlier != before.end() && earlier->second == position) {
        stuck.push_back(Sprintf("content %d stopped at %s, before %s, and replayed no further when started again",
                                content, position, point.RestoreLSN));
      }
    }
    if (short_of_point.empty()) break;
    // One stuck instance ends the wait, even if others are still moving forward.
    if (!stuck.empty()) {
      std::string list;
      for (const std::string& entry : stuck) list += (list.empty() ? "" : "; ") + entry;
      return Error::New(
          Sprintf("recovery did not reach restore point %s on every segment: %s; check VTDB logs for "
                  "more information",
                  target.RestorePointName, list));
    }
    std::string list;
    for (const std::string& entry : where) list += (list.empty() ? "" : "; ") + entry;
    vtlog::Info(
        "The control files of segments %v do not show that their recovery stopped at restore point %s (%s): "
        "starting them again to replay on",
        ContentTexts(short_of_point), target.RestorePointName, list);
    // Only the instances about to be started again are remembered and started; those that reached
    // the point stay down.
    before.clear();
    for (int content : short_of_point) before[content] = ended[content];
    starting = short_of_point;
  }
  vtlog::Info("Every segment ended recovery at restore point %s", target.RestorePointName);
  return {};
}

std::string MinimumRecoveryEndingLocation(const std::string& control_data) {
  return ControlValue(control_data, "Minimum recovery ending location:");
}

// A line that is missing reads as 0, so the maximum falls back on the other one. A checkpoint on
// timeline 1 with a recovery ending location on timeline 2 gives 2.
uint32_t CurrentTimeline(const std::string& control_data) {
  return std::max(ParseTimeline(ControlValue(control_data, "Latest checkpoint's TimeLineID:")),
                  ParseTimeline(ControlValue(control_data, "Min recovery ending loc's timeline:")));
}

// The control files are used for promoted instances only. Passing none for a promotion makes each
// instance fail as showing no timeline.
Error CheckRecoveryEndedAt(const restore_point::RestorePointMetadataFile& target, RecoveryEnd how,
                           const ControlFiles& control) {
  if (how == RecoveryEnd::kPromoted) {
    if (Error err = CheckPromotedAt(target, control)) return err;
  } else {
    Result<EndPositions> ended = PausedReplayPositions();
    if (!ended.ok()) return ended.error();
    if (Error err = CheckEndPositions(*ended, target, EndRule::kBetweenRestorePointAndSwitch)) return err;
  }
  vtlog::Info("Every segment ended recovery at restore point %s", target.RestorePointName);
  return {};
}

}  // namespace savr::recovery
