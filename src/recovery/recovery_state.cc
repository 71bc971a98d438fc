/*
 * Answers questions about the recovery cluster from marker files, the first segment's data
 * directory and a process lookup, storing nothing between calls. ClusterIsInRecovery and
 * ExportCoordinatorDataDirString use the cluster or version that setup holds at the time of the
 * call.
 */
#include "recovery/recovery_state.h"

#include "cluster/iohelper.h"
#include "cluster/setup.h"
#include "common/format.h"
#include "common/quote.h"
#include "common/system.h"
#include "home/directories.h"

namespace savr::recovery {

std::string ReadReplicaMarkerPath() { return JoinPath(GetStateDir(), "read_replica"); }

bool IsReadReplicaIsEnabled() { return iohelper::FileExistsAndIsReadable(ReadReplicaMarkerPath()); }

std::string PromotionStatePath() { return JoinPath(GetStateDir(), "savr_promote.running"); }

bool IsPromotionUnderWay() { return Sys().PathExists(PromotionStatePath()); }

bool ClusterIsInRecovery() {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  if (cluster.Segments.empty()) return false;
  const std::string& dir = cluster.Segments.front().DataDir;
  System& sys = Sys();
  if (setup::VTDBVersion().AtLeast("7")) return sys.PathExists(dir + "/recovery.signal");
  // With both files present the answer is false: recovery.done outweighs recovery.conf.
  return sys.PathExists(dir + "/recovery.conf") && !sys.PathExists(dir + "/recovery.done");
}

bool IsPostgresRunning(const std::string& data_dir) {
  std::string pid_file = data_dir + "/postmaster.pid";
  if (!Sys().PathExists(pid_file)) return false;
  // A pid file can outlive its server, so pgrep must also find the process it names; an error from
  // the command counts as not running.
  return !cluster::Exec().ExecuteLocalCommand("pgrep -F " + ShellWord(pid_file)).Error;
}

std::string ExportCoordinatorDataDirString(const std::string& data_dir) {
  const dbconn::VTDBVersion& version = setup::VTDBVersion();
  if (version.AtLeast("7")) return "export COORDINATOR_DATA_DIRECTORY=" + ShellWord(data_dir);
  if (version.Is("6")) return "export MASTER_DATA_DIRECTORY=" + ShellWord(data_dir);
  return "";
}

}  // namespace savr::recovery
