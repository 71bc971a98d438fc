#pragma once
// What `monitor backup` does with the backup state files: read them at a
// fixed interval and move one progress bar per instance.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "backup/backup_state.h"
#include "backup/progress_bars.h"
#include "common/duration.h"
#include "common/error.h"

namespace savr::backup {

// The running state file, which must hold one entry per instance and name a
// process that still runs. When it cannot be read because the backup has
// failed or completed meanwhile, an empty state (no label) and no error.
Result<ClusterBackupState> GetClusterBackupState(size_t instances);

class BackupProgress {
 public:
  // One bar per instance; the bar of content c is at position c + 1.
  BackupProgress(size_t instances, bool terminal, std::FILE* out);

  // Moves the bars of the entries that carry a percentage (rounded to the
  // nearest whole number); completed bars stay as they are.
  Error UpdateProgress(const std::string& label, int pid, const std::vector<SegmentBackupState>& states);
  void MarkSegmentsAsComplete();
  // Reads the state every refresh interval until the backup has ended; the
  // user-interrupt error when interrupted.
  Error ProgressUpdateLoop(const std::string& expected_label, Duration refresh);
  // Waits until every bar has been drawn complete.
  void WaitAllDrawnComplete();
  void Stop();

  const ProgressBars& Bars() const { return *bars_; }

 private:
  size_t instances_;
  std::unique_ptr<ProgressBars> bars_;
};

// The whole of monitor backup: watches the running backup, if any, until it
// ends, redrawing the bars every refresh interval (at least 1s).
Error DoBackupMonitor(Duration refresh);

}  // namespace savr::backup
