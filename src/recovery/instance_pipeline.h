#pragma once
// A full or incremental restore moves each instance on by itself: once its
// engine restore has ended well, it gets the steps that take it to its start
// (its settings, its access rules, its server started to replay to the
// restore point) while the other instances still restore, so that one large
// instance holds no other's replay back. The instances whose restore ended
// since the last look go through those steps together, one round per step
// (one session per host).

#include <functional>
#include <set>
#include <vector>

#include "cluster/shell_command.h"
#include "common/error.h"

namespace savr::recovery {

// Where one instance of a full or incremental restore stands.
enum class InstancePhase {
  kRestoring,       // its engine restore runs
  kReplaying,       // its server was started to replay to the restore point
  kAtRestorePoint,  // every instance stopped at the restore point
  kFailed,          // its restore or a step after it failed: the restore fails
};

// Told of each change of an instance's phase, on the thread that runs the
// restore.
using PhaseChange = std::function<void(int content, InstancePhase phase)>;

// The steps that take restored instances to their start; an error fails the
// restore.
using StartInstances = std::function<Error(const std::set<int>& contents)>;

class InstancePipeline {
 public:
  // Every instance of `contents` is restoring. No instance is started before
  // each of `first` has ended its restore well: their restored files decide
  // the steps of every instance.
  InstancePipeline(const std::vector<int>& contents, std::set<int> first, StartInstances start,
                   PhaseChange on_phase = nullptr);

  // Looks at the engine restore's commands (entries may still run): starts
  // together the instances whose restore has ended well since the last look,
  // unless an instance's restore failed (it is failed, and nothing more is
  // started: the restore fails). The error of the steps (their instances are
  // failed), returned again by every later look.
  Error Advance(const std::vector<cluster::ShellCommand>& commands);

  // Every instance has stopped at the restore point.
  void Reached();

  // The instances whose servers were started, or whose steps were tried:
  // on failure, those to stop.
  const std::set<int>& Started() const { return started_; }
  // True once the steps of a group failed.
  bool StartFailed() const { return static_cast<bool>(start_error_); }

 private:
  void Change(const std::set<int>& contents, InstancePhase phase);

  std::set<int> first_;
  StartInstances start_;
  PhaseChange on_phase_;
  std::set<int> started_;
  std::set<int> failed_;
  Error start_error_;
};

}  // namespace savr::recovery
