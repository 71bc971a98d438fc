#include "cluster/cleanup.h"

#include <mutex>

#include "cluster/cluster.h"
#include "cluster/current.h"
#include "common/format.h"
#include "log/vtlog.h"

namespace savr::cleanup {
namespace {

// The pattern is one of the program's own constants, used as a grep pattern.
// Instances that share a host run this at the same time, and a listed process
// may end by itself before it is signalled: only a process that is still
// there after a failed kill makes the clean-up fail.
std::string KillMatchingProcesses(const std::string& pattern) {
  return Sprintf(
      "PIDS=`ps ux | grep \"%s\" | grep -v grep | awk '{print $2}'`; for PID in $PIDS; do kill $PID 2>/dev/null || "
      "! kill -0 $PID 2>/dev/null || exit 1; done",
      pattern);
}

std::mutex& CleanUpLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

Error CleanUpSegmentProcesses(const std::string& pattern) {
  std::lock_guard<std::mutex> hold(CleanUpLock());
  const cluster::Cluster& current = setup::VTDBCluster();
  cluster::RemoteOutput output = current.GenerateAndExecuteCommand(
      Sprintf("cleaning up %s processes on all segments", pattern), cluster::ScopeIncludeCoordinator,
      [&](int) { return KillMatchingProcesses(pattern); });
  std::string message = Sprintf("unable to clean up %s processes on segments", pattern);
  current.CheckClusterError(output, message,
                            cluster::ContentMessage([&](int) { return Sprintf("unable to clean up %s process", pattern); }));
  if (output.NumErrors > 0) return Error::New(message);
  vtlog::Debug("successfully cleaned up processes: %s on all segments", pattern);
  return {};
}

Error CleanUpLocalProcess(const std::string& pattern) {
  vtlog::Info("cleaning up local %s processes", pattern);
  // Also used when the cluster could not be set up.
  cluster::LocalOutput output = setup::VTDBCluster().Executor->ExecuteLocalCommand(KillMatchingProcesses(pattern));
  if (output.Error) return Error::New(Sprintf("unable to clean up %s process", pattern));
  vtlog::Info("successfully cleaned up local processes: %s", pattern);
  return {};
}

}  // namespace savr::cleanup
