#include "cluster/cleanup.h"

#include <mutex>

#include "cluster/cluster.h"
#include "cluster/current.h"
#include "common/format.h"
#include "common/quote.h"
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

// A word counts where it stands alone: after a blank, "=" or the start, and
// before a blank or the end. So /a/configs/x.conf does not match in
// /b/a/configs/x.conf, nor a full backup's label in its incremental's. The
// processes started by a matching one go too: the engine's workers hold
// neither word, outlive their parent's stop and would go on writing into the
// repository after the clean-up removed the run's backup. The script's own
// processes hold its ps options and are left out; killed processes that
// linger as zombies count as ended.
std::string StopProcessesHolding(const std::vector<std::string>& words) {
  std::string assignments;
  for (size_t i = 0; i < words.size(); ++i) assignments += Sprintf("word%d=%s ", i + 1, ShellWord(words[i]));
  return "pids=$(ps -ww -u \"$(id -u)\" -o pid= -o ppid= -o args= | " + assignments +
         Sprintf("awk -v n=%d ", words.size()) +
         R"sh('function alone(line, word,   at, from, before, after) {
  for (from = 1; (at = index(substr(line, from), word)) > 0; from += at) {
    before = from + at - 2 < 1 ? " " : substr(line, from + at - 2, 1)
    after = substr(line, from + at - 1 + length(word), 1)
    if ((before == " " || before == "=") && (after == "" || after == " ")) return 1
  }
  return 0
}
index($0, "-o pid= -o ppid= -o args=") { next }
{
  parent[$1] = $2
  for (i = 1; i <= n; i++) if (!alone($0, ENVIRON["word" i])) next
  stop[$1] = 1
}
END {
  do {
    added = 0
    for (pid in parent) if (!(pid in stop) && (parent[pid] in stop)) { stop[pid] = 1; added = 1 }
  } while (added)
  for (pid in stop) print pid
}'); )sh"
         R"sh(pids=$(echo $pids); [ -z "$pids" ] && exit 0; )sh"
         R"sh(alive() { ps -o stat= -p "${pids// /,}" | grep -qv '^Z'; }; kill $pids 2>/dev/null; )sh"
         R"sh(for i in $(seq 1 100); do alive || exit 0; sleep 0.1; done; kill -KILL $pids 2>/dev/null; exit 0)sh";
}

std::mutex& CleanUpLock() {
  static std::mutex lock;
  return lock;
}

// One clean-up command on every instance, the coordinator included, one
// clean-up at a time.
Error RunOnEveryInstance(const std::string& description, const std::string& failure,
                         const std::string& instance_failure, const std::string& success,
                         const std::function<std::string(int content)>& command) {
  std::lock_guard<std::mutex> hold(CleanUpLock());
  const cluster::Cluster& current = setup::VTDBCluster();
  cluster::RemoteOutput output =
      current.GenerateAndExecuteCommand(description, cluster::ScopeIncludeCoordinator, command);
  current.CheckClusterError(output, failure, cluster::ContentMessage([&](int) { return instance_failure; }));
  if (output.NumErrors > 0) return Error::New(failure);
  vtlog::Debug("%s", success);
  return {};
}

}  // namespace

Error CleanUpSegmentProcesses(const std::string& pattern) {
  return RunOnEveryInstance(Sprintf("cleaning up %s processes on all segments", pattern),
                            Sprintf("unable to clean up %s processes on segments", pattern),
                            Sprintf("unable to clean up %s process", pattern),
                            Sprintf("successfully cleaned up processes: %s on all segments", pattern),
                            [&](int) { return KillMatchingProcesses(pattern); });
}

Error CleanUpLocalProcess(const std::string& pattern) {
  vtlog::Info("cleaning up local %s processes", pattern);
  // Also used when the cluster could not be set up.
  cluster::LocalOutput output = cluster::Exec().ExecuteLocalCommand(KillMatchingProcesses(pattern));
  if (output.Error) return Error::New(Sprintf("unable to clean up %s process", pattern));
  vtlog::Info("successfully cleaned up local processes: %s", pattern);
  return {};
}

Error StopSegmentProcesses(const std::string& what, const std::function<std::vector<std::string>(int content)>& words) {
  return RunOnEveryInstance(
      Sprintf("stopping %s processes on all segments", what), Sprintf("unable to stop %s processes on segments", what),
      Sprintf("unable to stop %s processes", what), Sprintf("stopped %s processes on all segments", what),
      [&](int content) { return StopProcessesHolding(words(content)); });
}

}  // namespace savr::cleanup
