/*
 * Follows a backup run by another process, using only the state files it leaves, and turns them
 * into one progress bar per instance. DoBackupMonitor reads the state once to learn the label,
 * then ProgressUpdateLoop reads it again at every refresh and hands the entries to UpdateProgress.
 * A state with an empty label means that the running file could not be read because the run has
 * ended; the completion and error markers then tell how.
 */
#include "backup/backup_monitor.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "cluster/setup.h"
#include "common/format.h"
#include "common/interrupt.h"
#include "common/system.h"
#include "common/text.h"
#include "log/vtlog.h"

namespace savr::backup {
namespace {

// Accepts a number only if it fills the whole text: "45.5" passes, while "45%" fails because
// strtod stops at the percent sign. strtod also reads "nan" and "inf", which have no whole number
// to round to, hence the finiteness test. errno is cleared first because strtod does not reset it
// on success.
Result<double> ParsePercent(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(value)) {
    return Error::New(Sprintf("strconv.ParseFloat: parsing %q: invalid syntax", text));
  }
  return value;
}

Error UnknownBackupState() { return Error::New("unknown backup state encountered"); }

// The backing-up process deletes its running file before it ends; a file
// whose writer is gone will never change again, so watching it would never end.
Error CheckWriterRunning(const ClusterBackupState& state) {
  // Without a positive process id there is no writer to look for, so the state is taken as it is.
  if (state.Pid <= 0 || Sys().ProcessRunning(state.Pid)) return {};
  // Gone meanwhile: the writer ended as usual.
  if (!IsBackupRunning()) return {};
  return Error::New(
      Sprintf("backup state file %s names process %d, which is no longer running: the backup ended "
              "without completing",
              GetRunningFilePath(), state.Pid));
}

constexpr Duration kMinimumRefresh = std::chrono::seconds(1);
constexpr const char* kBackupFailed = "There was an error during the backup process";

void LogBackupFailed() { vtlog::Info("%s. Please check the savr log file %s", kBackupFailed, vtlog::GetLogFileName()); }

// Whether there is a backup to watch; says why not when there is none.
bool ReadyToRunMonitor() {
  // The error marker is looked at first, so a failed backup is reported as failed even while its
  // running file still exists.
  if (IsBackupError()) {
    vtlog::Info("There was an error during the backup process. Please check the savr log file");
    return false;
  }
  if (IsBackupRunning()) return true;
  vtlog::Info("No active backups in progress");
  return false;
}

}  // namespace

Result<ClusterBackupState> GetClusterBackupState(size_t instances) {
  Result<ClusterBackupState> state = ReadRunningStateFile();
  if (!state.ok()) {
    // The markers are consulted only after the read has failed, because the running file can
    // vanish between two refreshes when the run ends. With neither marker present the read error
    // stands.
    if (IsBackupError() || IsBackupComplete()) return ClusterBackupState{};
    return state.error();
  }
  // The backing-up process writes one entry per content from its very first state, so a different
  // count does not come from a run that is still starting.
  if (state->BackupStates.size() != instances) {
    return Error::New(Sprintf("Backup state file has incorrect number of segments: %d. Expected: %d.",
                              state->BackupStates.size(), instances));
  }
  if (Error err = CheckWriterRunning(*state)) return err;
  return state;
}

BackupProgress::BackupProgress(size_t instances, bool terminal, std::FILE* out) : instances_(instances) {
  std::vector<std::string> names;
  for (size_t position = 0; position < instances; ++position) {
    // The cast comes before the subtraction because position is unsigned and 0 - 1 would wrap.
    // Three instances give "Content -1:", "Content 0:" and "Content 1:".
    names.push_back(Sprintf("Content %d:", static_cast<int>(position) - 1));
  }
  bars_ = std::make_unique<ProgressBars>(std::move(names), terminal, out);
}

Error BackupProgress::UpdateProgress(const std::string&, int, const std::vector<SegmentBackupState>& states) {
  for (const SegmentBackupState& state : states) {
    std::string percent = TrimSpace(state.Percent);
    // Entries have no percentage until the first status check of the run; their bars stay where
    // they are.
    if (percent.empty()) continue;
    Result<double> value = ParsePercent(percent);
    if (!value.ok()) return value.error();
    // A content below -1 would become a huge unsigned position in the next step.
    if (state.Content < -1) continue;
    bars_->Set(static_cast<size_t>(state.Content + 1), static_cast<int>(std::lround(*value)));
  }
  return {};
}

void BackupProgress::MarkSegmentsAsComplete() {
  for (size_t position = 0; position < instances_; ++position) bars_->Set(position, ProgressBars::kTotal);
}

Error BackupProgress::ProgressUpdateLoop(const std::string& expected_label, Duration refresh) {
  // True ends the polling, false asks for another round, and an error ends it at once.
  return PollUntil(refresh, [&]() -> Result<bool> {
    Result<ClusterBackupState> state = GetClusterBackupState(instances_);
    if (!state.ok()) return state.error();
    if (state->Label.empty()) {
      if (IsBackupComplete()) {
        MarkSegmentsAsComplete();
        return true;
      }
      // A failed backup also ends the loop without an error, so the caller has to look at the
      // error marker to tell it from success.
      if (IsBackupError()) return true;
      return UnknownBackupState();
    }
    // Another label means that a different backup now writes the file; its percentages must not
    // move these bars.
    if (state->Label != expected_label) {
      return Error::New(
          Sprintf("Backup state file has wrong backup label: %s. Expected: %s.", state->Label, expected_label));
    }
    if (Error err = UpdateProgress(state->Label, state->Pid, state->BackupStates)) return err;
    return false;
  });
}

void BackupProgress::WaitAllDrawnComplete() { bars_->WaitAllDrawnComplete(); }

void BackupProgress::Stop() { bars_->Stop(); }

Error DoBackupMonitor(Duration refresh) {
  vtlog::Info("Monitoring backup");
  if (refresh < kMinimumRefresh) return Error::New("refresh-frequency should be greater than or equal to 1s");
  if (!ReadyToRunMonitor()) return {};
  // The number of instances, and with it the number of bars, is known only once the cluster is
  // configured.
  if (Error err = setup::ConfigureCluster(false)) return err;

  const size_t instances = setup::VTDBCluster().ContentIDs.size();
  Result<ClusterBackupState> state = GetClusterBackupState(instances);
  if (!state.ok()) return state.error();
  if (!state->Label.empty()) {
    vtlog::Info("Progress for backup label: %s\n", state->Label);
  } else if (IsBackupComplete()) {
    vtlog::Info("Backup completed!");
  } else if (IsBackupError()) {
    LogBackupFailed();
    return {};
  } else {
    return Error::New("unknown backup state encountered");
  }

  BackupProgress progress(instances, Sys().IsTerminal(STDOUT_FILENO), stdout);
  if (Error err = progress.UpdateProgress(state->Label, state->Pid, state->BackupStates)) return err;
  if (Error err = progress.ProgressUpdateLoop(state->Label, refresh)) return err;
  // Bars of a failed run may never reach their total, so they are stopped instead of waited for.
  if (IsBackupError()) {
    progress.Stop();
    LogBackupFailed();
    return {};
  }
  progress.WaitAllDrawnComplete();
  vtlog::Info("Backup completed!");
  return {};
}

}  // namespace savr::backup
