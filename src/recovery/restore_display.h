#pragma once
// The progress of a full or incremental restore: on the console (redrawn in
// place on a terminal, one plain line per update elsewhere) and in a state
// file that `info restore` reads while the restore runs. The restore's flow
// tells the display what happens to each instance; the display measures the
// bytes restored so far itself, at the flow's own checks.

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cluster/shell_command.h"
#include "common/error.h"
#include "recovery/restore_estimate.h"
#include "restore_point/metadata_file.h"

namespace savr::recovery {

// "<state dir>/savr_restore.progress".
std::string RestoreProgressPath();

// The lines drawn on a terminal: one per instance, then the cluster's.
std::vector<std::string> TerminalProgressLines(const RestoreEstimator& estimator, ProgressTime now);
// The one line printed per update elsewhere (no control characters).
std::string PlainProgressLine(const RestoreEstimator& estimator, ProgressTime now);
// The progress as `info restore --output json` shows it.
nlohmann::json ProgressDocument(const RestoreEstimator& estimator, ProgressTime now);

// The progress of the restore that runs now; none when no restore runs
// here, whatever file a killed one left.
std::optional<nlohmann::json> RunningRestoreProgress();

class RestoreDisplay {
 public:
  // `measure_bytes`: the data directories start empty, so their size is
  // what the engine has restored (not for a delta restore, which rewrites
  // directories that are already full).
  RestoreDisplay(RestoreEstimator estimator, bool measure_bytes, bool terminal, std::FILE* out);
  // Removes the state file.
  ~RestoreDisplay();
  RestoreDisplay(const RestoreDisplay&) = delete;
  RestoreDisplay& operator=(const RestoreDisplay&) = delete;

  RestoreEstimator& Estimator() { return estimator_; }
  bool Terminal() const { return terminal_; }

  // The instances whose engine restore has ended (or failed) change phase,
  // silently: looked at every poll tick, so that the time each restore took
  // is known within a tick.
  void NoteEndedCommands(const std::vector<cluster::ShellCommand>& commands);
  // A check of the engine's restores: NoteEndedCommands, and the data
  // directories of the others are measured; then Show.
  void NoteEngineCommands(const std::vector<cluster::ShellCommand>& commands);
  // The servers of `contents` were started to replay; then Show, below
  // whatever the flow logged since the last drawing.
  void NoteStarted(const std::set<int>& contents);
  // A check of the servers (content id → running, pg_controldata's output):
  // a running server replays, one down at the restore point has stopped
  // there; then Show.
  void NoteServers(const std::map<int, std::pair<bool, std::string>>& servers);
  // Draws the display and rewrites the state file.
  void Show();
  // What is printed next starts below whatever was printed since the last
  // drawing (the terminal's drawing is not redrawn over it).
  void Break() { drawn_lines_ = 0; }

 private:
  RestoreEstimator estimator_;
  bool measure_bytes_;
  bool terminal_;
  std::FILE* out_;
  int drawn_lines_ = 0;
};

// The display of the restore that runs in this process, if any; the flow's
// checks hand it what they see.
RestoreDisplay* CurrentRestoreDisplay();

// Makes a display the current one for as long as it lives: every instance
// restoring now, with its backup's size and the positions its replay goes
// from and to as the engine's catalog and the restore point give them (an
// estimate without them if the catalog cannot be read).
class ScopedRestoreDisplay {
 public:
  ScopedRestoreDisplay(const restore_point::RestorePointMetadataFile& target, bool measure_bytes);
  ~ScopedRestoreDisplay();
  ScopedRestoreDisplay(const ScopedRestoreDisplay&) = delete;
  ScopedRestoreDisplay& operator=(const ScopedRestoreDisplay&) = delete;

 private:
  RestoreDisplay display_;
};

}  // namespace savr::recovery
