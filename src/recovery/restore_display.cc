/*
 * Turns what a RestoreEstimator knows into console text and JSON, and feeds that estimator with
 * what the restore's flow observes. ScopedRestoreDisplay plans an estimator from the catalog and
 * the restore point, wraps it in a RestoreDisplay and publishes it through current_display, where
 * the flow finds it. The Note methods move phases and amounts in the estimator and, except for
 * NoteEndedCommands, end in Show, which prints and rewrites the state file. RunningRestoreProgress
 * is the reading side, used by another process: it accepts that file only if it carries the pid of
 * the restore that runs now.
 */
#include "recovery/restore_display.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "catalog/info.h"
#include "catalog/segment_repo.h"
#include "catalog/wal_file.h"
#include "cluster/current.h"
#include "common/duration.h"
#include "common/format.h"
#include "common/quote.h"
#include "common/system.h"
#include "home/directories.h"
#include "home/state_files.h"
#include "log/vtlog.h"
#include "recovery/cluster_control.h"
#include "recovery/end_position.h"
#include "recovery/recovery_records.h"

namespace savr::recovery {
namespace {

// Null outside the life of a ScopedRestoreDisplay. Keep to one such object at a time: the end of
// any of them sets this to null, not back to an earlier display. No lock guards it.
RestoreDisplay* current_display = nullptr;

// Counts the two brackets too, so 28 cells are left for the bar itself.
constexpr int kGraphWidth = 30;
constexpr char kTimestampLayout[] = "%Y-%m-%d %H:%M:%S";

// The high and low 32 bits in hex without leading zeros: 0x10A000028 becomes "1/A000028".
std::string LsnText(uint64_t lsn) {
  return Sprintf("%X/%X", static_cast<unsigned>(lsn >> 32), static_cast<unsigned>(lsn & 0xFFFFFFFFu));
}

// Rounds to whole seconds first, so 89.6 seconds are formatted as 90 and no fraction is shown.
std::string DurationText(Seconds seconds) {
  return FormatDuration(std::chrono::duration_cast<Duration>(std::chrono::seconds(std::llround(seconds.count()))));
}

// The share of its current phase an instance has done, 0 to 1.
double PhaseShare(const InstanceProgress& instance) {
  switch (instance.Phase) {
    case RestorePhase::kRestoring:
      // No size was planned, or it is a delta restore: avoids dividing by zero. ShareKnown keeps
      // callers from showing this 0 as a real share.
      if (instance.TotalBytes <= 0) return 0;
      return static_cast<double>(instance.RestoredBytes) / static_cast<double>(instance.TotalBytes);
    case RestorePhase::kReplaying:
      // A start of 0 means unknown. The comparisons also keep the unsigned subtractions below from
      // wrapping. From 0x3000000 to 0x5000000 with 0x4000000 reached gives 0.5.
      if (instance.ReplayFrom == 0 || instance.ReplayTarget <= instance.ReplayFrom ||
          instance.ReplayedTo <= instance.ReplayFrom) {
        return 0;
      }
      return static_cast<double>(instance.ReplayedTo - instance.ReplayFrom) /
             static_cast<double>(instance.ReplayTarget - instance.ReplayFrom);
    // The share is of the current phase, not of the whole restore, so the bar is full here and
    // drops back once replay begins.
    case RestorePhase::kRestored:
    case RestorePhase::kStopped: return 1;
    case RestorePhase::kFailed: return 0;
  }
  return 0;
}

// A delta restore's share of the files laid out is not known.
bool ShareKnown(const InstanceProgress& instance) {
  return instance.Phase != RestorePhase::kRestoring || instance.TotalBytes > 0;
}

// Rounds down, so 0.999 shows as 99 and 100 appears only when the share is complete.
int Percent(double share) { return static_cast<int>(std::floor(std::clamp(share, 0.0, 1.0) * 100)); }

// What the instance has done of its phase, in its phase's units.
std::string PhaseFigures(const InstanceProgress& instance) {
  if (instance.Phase == RestorePhase::kRestoring && instance.TotalBytes > 0) {
    return Sprintf("%s of %s", segment_repo::GetFormattedSize(static_cast<double>(instance.RestoredBytes)),
                   segment_repo::GetFormattedSize(static_cast<double>(instance.TotalBytes)));
  }
  // The target alone is enough to show figures; until a position has been read the left side is
  // "?".
  if (instance.Phase == RestorePhase::kReplaying && instance.ReplayTarget > 0) {
    return Sprintf("%s of %s", instance.ReplayedTo > 0 ? LsnText(instance.ReplayedTo) : "?",
                   LsnText(instance.ReplayTarget));
  }
  return "";
}

std::string ClusterSummary(const RestoreEstimator& estimator, ProgressTime now) {
  std::optional<Seconds> left = estimator.TimeLeft(now);
  return Sprintf("%d%% done, %s, elapsed %s", Percent(estimator.DoneShare()),
                 left ? "about " + DurationText(*left) + " left" : std::string("time left not known yet"),
                 DurationText(Seconds(now - estimator.Start())));
}

// A half-done phase gives 28 * 50 / 100 = 14 '=' signs, then '>' and 13 '-'. A full bar has no
// '>', which also keeps the count of dashes from going below zero. Percent bounds the share, so
// the bar cannot outgrow its width.
std::string Graph(double share) {
  const int inner = kGraphWidth - 2;
  const int filled = inner * Percent(share) / 100;
  std::string graph = "[" + std::string(static_cast<size_t>(filled), '=');
  if (filled < inner) graph += '>' + std::string(static_cast<size_t>(inner - filled - 1), '-');
  return graph + "]";
}

// Text already wide enough comes back whole, never cut; the test also keeps the unsigned
// subtraction from wrapping.
std::string PadRight(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The apparent size of every data directory still being restored, by content
// id; an instance whose size could not be read is left out.
std::map<int, int64_t> DataDirectorySizes(const std::vector<int>& contents) {
  std::map<int, int64_t> sizes;
  // With nothing left to measure, no command is sent to the hosts.
  if (contents.empty()) return sizes;
  const cluster::Cluster& cluster = setup::VTDBCluster();
  // The command is not limited to `contents`; the loop below drops the answers for other
  // instances.
  cluster::RemoteOutput output =
      cluster.GenerateAndExecuteCommandNoLogging(cluster::ScopeIncludeCoordinator, [&](int content) {
        // Files come and go while the engine writes: du's complaints are no failure.
        return Sprintf("du -sb %s 2>/dev/null | cut -f1", ShellWord(cluster.GetDirForContent(content)));
      });
  for (const cluster::ShellCommand& command : output.Commands) {
    if (std::find(contents.begin(), contents.end(), command.Content) == contents.end()) continue;
    try {
      // The pipeline ends in cut, so a du that fails shows up as empty output rather than as a
      // failed command. stoll throws on that, and the estimator keeps the size it had before.
      sizes[command.Content] = std::stoll(command.Stdout);
    } catch (const std::exception&) {
      // not measured this time
    }
  }
  return sizes;
}

// The position an LSN text stands for, 0 when it cannot be read.
uint64_t Position(const std::string& lsn) {
  Result<uint64_t> position = wal_file::ConvertLSNStringToUInt64(lsn);
  return position.ok() ? *position : 0;
}

// The start of the WAL file, 0 when the name cannot be read.
uint64_t FileStart(const std::string& wal_file_name) {
  Result<wal_file::Name> name = wal_file::ConvertStringToWALFileName(wal_file_name);
  if (!name.ok()) return 0;
  // Log 1 and segment 2 with a shift of 26, for example, give 0x108000000. The casts come before
  // the shifts so that the high bits are not lost in a narrower type.
  return (static_cast<uint64_t>(name->LogNumber) << 32) |
         (static_cast<uint64_t>(name->SegNumber) << wal_file::kWalSegmentShift);
}

// Without `sizes` (a delta restore, whose bytes are not measured) the
// restore's share of each instance is not known either.
RestoreEstimator PlannedEstimator(const restore_point::RestorePointMetadataFile& target, bool sizes) {
  // Elapsed time counts from here, so the reading of the catalog below is part of it.
  RestoreEstimator estimator(setup::VTDBCluster().ContentIDs, Sys().Now());
  Result<std::map<int, segment_repo::Info>> stanzas = catalog::GetStanzaInfos();
  // Not fatal: the instances are still planned, with a size and a replay start of 0, which the
  // estimator takes as unknown.
  if (!stanzas.ok()) {
    vtlog::Verbose("The restore's estimate goes without the backup's sizes: %s", stanzas.error());
  }
  for (int content : setup::VTDBCluster().ContentIDs) {
    auto point = target.Metadata.find(std::to_string(content));
    // An instance that the restore point does not list gets target 0, the same value as an LSN
    // that cannot be read.
    uint64_t replay_target = point == target.Metadata.end() ? 0 : Position(point->second.RestoreLSN);
    int64_t size = 0;
    uint64_t replay_from = 0;
    if (stanzas.ok() && stanzas->contains(content)) {
      for (const segment_repo::Backup& backup : stanzas->at(content).Backups) {
        // Only the backup that the restore point builds on counts. If no label matches, size and
        // start stay 0.
        if (backup.Label != target.BackupLabel) continue;
        if (sizes) size = backup.Details.Size;
        // The catalog gives the first WAL file, not an exact position, so replay is counted from
        // the beginning of that file.
        replay_from = FileStart(backup.Archive.Start);
      }
    }
    estimator.Plan(content, size, replay_from, replay_target);
  }
  return estimator;
}

}  // namespace

std::string RestoreProgressPath() { return StateFilePath(state_file::kRestoreProgress); }

// Goes over the instances twice: first for the widest name and phase, then to build the lines, so
// that the bars start in one column. "Content 0:" is padded to the 11 characters of "Content -1:".
std::vector<std::string> TerminalProgressLines(const RestoreEstimator& estimator, ProgressTime now) {
  std::vector<std::string> names;
  size_t name_width = 0;
  size_t phase_width = 0;
  for (const InstanceProgress& instance : estimator.Instances()) {
    names.push_back(Sprintf("Content %d:", instance.Content));
    name_width = std::max(name_width, names.back().size());
    phase_width = std::max(phase_width, std::string(PhaseText(instance.Phase)).size());
  }
  std::vector<std::string> lines;
  for (size_t i = 0; i < estimator.Instances().size(); ++i) {
    const InstanceProgress& instance = estimator.Instances()[i];
    std::string figures = PhaseFigures(instance);
    std::string line = PadRight(names[i], name_width) + " " + PadRight(PhaseText(instance.Phase), phase_width);
    // A delta restore shows its phase without a bar, as a bar stuck at 0 would look like a stalled
    // restore.
    if (ShareKnown(instance)) {
      line += " " + Graph(PhaseShare(instance)) + Sprintf(" %3d %%", Percent(PhaseShare(instance)));
    }
    lines.push_back(line + (figures.empty() ? "" : "  " + figures));
  }
  lines.push_back("Restore: " + ClusterSummary(estimator, now));
  return lines;
}

std::string PlainProgressLine(const RestoreEstimator& estimator, ProgressTime now) {
  std::string line = "Restore progress: " + ClusterSummary(estimator, now) + ";";
  const char* separator = " ";
  for (const InstanceProgress& instance : estimator.Instances()) {
    line += Sprintf("%scontent %d %s", separator, instance.Content, PhaseText(instance.Phase));
    // The other phases have no share worth printing: their names already say that the instance is
    // done, waiting or failed.
    if ((instance.Phase == RestorePhase::kRestoring || instance.Phase == RestorePhase::kReplaying) &&
        ShareKnown(instance)) {
      std::string figures = PhaseFigures(instance);
      line += Sprintf(" %d%%", Percent(PhaseShare(instance))) + (figures.empty() ? "" : " (" + figures + ")");
    }
    separator = ", ";
  }
  return line;
}

// Unknown values become null, not 0, so a reader can tell "not known" from a real zero. The
// json(...) around both arms of each conditional is needed, since the arms must have one type.
nlohmann::json ProgressDocument(const RestoreEstimator& estimator, ProgressTime now) {
  using nlohmann::json;
  json instances = json::array();
  for (const InstanceProgress& instance : estimator.Instances()) {
    instances.push_back(
        {{"content", instance.Content},
         {"phase", PhaseText(instance.Phase)},
         {"restored_bytes", instance.RestoredBytes},
         {"total_bytes", instance.TotalBytes > 0 ? json(instance.TotalBytes) : json(nullptr)},
         {"replay_lsn", instance.ReplayedTo > 0 ? json(LsnText(instance.ReplayedTo)) : json(nullptr)},
         {"target_lsn", instance.ReplayTarget > 0 ? json(LsnText(instance.ReplayTarget)) : json(nullptr)}});
  }
  std::optional<Seconds> left = estimator.TimeLeft(now);
  return {{"updated", FormatLocalTime(now, kTimestampLayout)},
          {"elapsed_seconds", std::llround(Seconds(now - estimator.Start()).count())},
          {"done_percent", Percent(estimator.DoneShare())},
          {"time_left_seconds", left ? json(std::llround(left->count())) : json(nullptr)},
          {"instances", instances}};
}

std::optional<nlohmann::json> RunningRestoreProgress() {
  std::optional<RestoreInProgress> running = RunningRestore();
  if (!running) return std::nullopt;
  Result<std::string> text = Sys().ReadFile(RestoreProgressPath());
  if (!text.ok()) return std::nullopt;
  // Parsing with exceptions off turns broken text into a value that is not an object, which the
  // next test rejects. That test has to come first, before keys are looked up.
  nlohmann::json file = nlohmann::json::parse(*text, nullptr, false);
  // A file written by another process is what a killed restore left.
  if (!file.is_object() || !file.contains("pid") || file["pid"] != running->Pid || !file.contains("progress")) {
    return std::nullopt;
  }
  return file["progress"];
}

// `out` is written to but not closed here; it has to stay open for as long as the display lives.
RestoreDisplay::RestoreDisplay(RestoreEstimator estimator, bool measure_bytes, bool terminal, std::FILE* out)
    : estimator_(std::move(estimator)), measure_bytes_(measure_bytes), terminal_(terminal), out_(out) {}

RestoreDisplay::~RestoreDisplay() {
  // A display that was never shown has written no file, hence the test. A killed process never
  // gets here, which is why the file carries a pid.
  if (Sys().PathExists(RestoreProgressPath())) Sys().RemoveFile(RestoreProgressPath());
}

void RestoreDisplay::NoteEndedCommands(const std::vector<cluster::ShellCommand>& commands) {
  const ProgressTime now = Sys().Now();
  for (const cluster::ShellCommand& command : commands) {
    // Failure is tested first, so a command that reports both states counts as failed.
    if (command.Failed()) {
      estimator_.EnterPhase(command.Content, RestorePhase::kFailed, now);
    } else if (command.Completed()) {
      estimator_.EnterPhase(command.Content, RestorePhase::kRestored, now);
    }
  }
}

void RestoreDisplay::NoteEngineCommands(const std::vector<cluster::ShellCommand>& commands) {
  const ProgressTime now = Sys().Now();
  // Comes before the measuring: EnterPhase sets an ended instance to its full size, and the
  // estimator then ignores further measurements for it.
  NoteEndedCommands(commands);
  std::vector<int> restoring;
  for (const cluster::ShellCommand& command : commands) {
    if (!command.Completed()) restoring.push_back(command.Content);
  }
  if (measure_bytes_) {
    for (const auto& [content, bytes] : DataDirectorySizes(restoring)) estimator_.Restored(content, bytes, now);
  }
  Show();
}

void RestoreDisplay::NoteStarted(const std::set<int>& contents) {
  const ProgressTime now = Sys().Now();
  for (int content : contents) estimator_.EnterPhase(content, RestorePhase::kReplaying, now);
  // Has to come before Show: with drawn_lines_ at 0 the cursor is not moved up, so lines logged
  // since the last drawing are not overwritten.
  Break();
  Show();
}

void RestoreDisplay::NoteServers(const std::map<int, std::pair<bool, std::string>>& servers) {
  const ProgressTime now = Sys().Now();
  for (const auto& [content, server] : servers) {
    const auto& [running, control_data] = server;
    const InstanceProgress* instance = nullptr;
    for (const InstanceProgress& known : estimator_.Instances()) {
      if (known.Content == content) instance = &known;
    }
    // A content id outside the plan is ignored, and a failed instance stays failed even if its
    // server is seen running.
    if (!instance || instance->Phase == RestorePhase::kFailed) continue;
    // Gives 0 when the location cannot be read; Replayed drops that value, as it is no advance.
    const uint64_t position = Position(MinimumRecoveryEndingLocation(control_data));
    // For a running server the phase must change before the position is handed over, since
    // Replayed ignores instances that are not replaying. A server that is down counts as stopped
    // only if it shut down in recovery exactly at the target; otherwise its phase is left as it
    // was.
    if (running) {
      estimator_.EnterPhase(content, RestorePhase::kReplaying, now);
      estimator_.Replayed(content, position, now);
    } else if (instance->ReplayTarget > 0 && position == instance->ReplayTarget &&
               control_data.find(kShutDownInRecovery) != std::string::npos) {
      // (a short replay may start and end between two checks)
      estimator_.EnterPhase(content, RestorePhase::kStopped, now);
    }
  }
  Show();
}

void RestoreDisplay::Show() {
  const ProgressTime now = Sys().Now();
  if (terminal_) {
    std::vector<std::string> lines = TerminalProgressLines(estimator_, now);
    std::string text;
    // Moves the cursor up to the first line of the last drawing: three instances make four lines,
    // so up four. Skipped at 0, because terminals take a count of 0 as 1.
    if (drawn_lines_ > 0) text += Sprintf("\x1b[%dA", drawn_lines_);
    // Each line is rewritten from column one, and the rest of the old line is erased in case it
    // was longer.
    for (const std::string& line : lines) text += "\r" + line + "\x1b[K\n";
    std::fputs(text.c_str(), out_);
    drawn_lines_ = static_cast<int>(lines.size());
  } else {
    std::fputs((PlainProgressLine(estimator_, now) + "\n").c_str(), out_);
  }
  // Output to a pipe or file is buffered in blocks, so without this the updates would arrive late
  // and in bunches.
  std::fflush(out_);
  // RunningRestoreProgress compares this pid with the running restore's; the two key names must
  // match those it looks up.
  nlohmann::json file = {{"pid", Sys().Getpid()}, {"progress", ProgressDocument(estimator_, now)}};
  // Progress is only a convenience, so a failed write is logged and the restore goes on.
  if (Error err = WriteStateFile(RestoreProgressPath(), file.dump() + "\n")) {
    vtlog::Debug("could not write the restore's progress: %s", err);
  }
}

RestoreDisplay* CurrentRestoreDisplay() { return current_display; }

// `measure_bytes` goes to both the plan and the display: without measuring, the planned size must
// be 0 too, or a bar would stand at 0. The pointer is set in the body, when display_ is fully
// built.
ScopedRestoreDisplay::ScopedRestoreDisplay(const restore_point::RestorePointMetadataFile& target, bool measure_bytes)
    : display_(PlannedEstimator(target, measure_bytes), measure_bytes, Sys().IsTerminal(STDOUT_FILENO), stdout) {
  current_display = &display_;
}

// The body runs before display_ is destroyed, so the pointer is already null when the state file
// is removed.
ScopedRestoreDisplay::~ScopedRestoreDisplay() { current_display = nullptr; }

}  // namespace savr::recovery
