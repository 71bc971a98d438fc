/*
 * Turns repeated looks at the restore commands into group starts and phase reports. Each Advance
 * rebuilds the restored set from the list it gets and subtracts started_, so no content is passed
 * to start_ twice, and finished commands must stay in the list.
 */
#include "recovery/instance_pipeline.h"

#include <algorithm>
#include <utility>

namespace savr::recovery {

InstancePipeline::InstancePipeline(const std::vector<int>& contents, std::set<int> first, StartInstances start,
                                   PhaseChange on_phase)
    : first_(std::move(first)), start_(std::move(start)), on_phase_(std::move(on_phase)) {
  Change({contents.begin(), contents.end()}, InstancePhase::kRestoring);
}

Error InstancePipeline::Advance(const std::vector<cluster::ShellCommand>& commands) {
  if (start_error_) return start_error_;
  std::set<int> restored, newly_failed;
  for (const cluster::ShellCommand& command : commands) {
    if (!command.Completed()) continue;
    if (command.Error) {
      // Commands that failed stay in the list, so failed_ keeps kFailed from being reported at
      // every look.
      if (!failed_.contains(command.Content)) newly_failed.insert(command.Content);
    } else {
      restored.insert(command.Content);
    }
  }
  Change(newly_failed, InstancePhase::kFailed);
  failed_.insert(newly_failed.begin(), newly_failed.end());
  if (!failed_.empty()) return {};
  // With first_ = {-1}, restored {0, 1} starts nothing; once -1 joins, the group is {-1, 0, 1}.
  if (!std::includes(restored.begin(), restored.end(), first_.begin(), first_.end())) return {};
  std::set<int> group;
  std::set_difference(restored.begin(), restored.end(), started_.begin(), started_.end(),
                      std::inserter(group, group.end()));
  if (group.empty()) return {};
  // Recorded before start_ runs, so Started() includes a group whose steps fail midway.
  started_.insert(group.begin(), group.end());
  if (Error err = start_(group)) {
    start_error_ = err;
    failed_.insert(group.begin(), group.end());
    Change(group, InstancePhase::kFailed);
    return err;
  }
  Change(group, InstancePhase::kReplaying);
  return {};
}

void InstancePipeline::Reached() { Change(started_, InstancePhase::kAtRestorePoint); }

void InstancePipeline::Change(const std::set<int>& contents, InstancePhase phase) {
  if (!on_phase_) return;
  for (int content : contents) on_phase_(content, phase);
}

}  // namespace savr::recovery
