/*
 * Reads marker files, a pid file, directory entries and the process table through Sys() and a
 * local command, choosing file and variable names by the major version that setup holds.
 */
#include "recovery/cluster_probe.h"

#include "cluster/setup.h"
#include "common/format.h"
#include "common/quote.h"
#include "common/system.h"

namespace savr::recovery {

bool ClusterIsInRecovery() {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  // Calling front() on an empty segment list is undefined, so a cluster without instances counts
  // as not in recovery.
  if (cluster.Segments.empty()) return false;
  const std::string& dir = cluster.Segments.front().DataDir;
  System& sys = Sys();
  if (setup::VTDBVersion().AtLeast("7")) return sys.PathExists(dir + "/recovery.signal");
  return sys.PathExists(dir + "/recovery.conf") && !sys.PathExists(dir + "/recovery.done");
}

bool IsPostgresRunning(const std::string& data_dir) {
  std::string pid_file = data_dir + "/postmaster.pid";
  if (!Sys().PathExists(pid_file)) return false;
  // pgrep exits with a failure status when no process matches the file's pid, so a postmaster.pid
  // left behind by a dead server reads as not running.
  return !cluster::Exec().ExecuteLocalCommand("pgrep -F " + ShellWord(pid_file)).Error;
}

std::string ExportCoordinatorDataDirString(const std::string& data_dir) {
  const dbconn::VTDBVersion& version = setup::VTDBVersion();
  if (version.AtLeast("7")) return "export COORDINATOR_DATA_DIRECTORY=" + ShellWord(data_dir);
  if (version.Is("6")) return "export MASTER_DATA_DIRECTORY=" + ShellWord(data_dir);
  return "";
}

Result<bool> IsDirEmpty(const std::string& directory) {
  Result<std::vector<std::string>> entries = Sys().ListDirectory(directory);
  if (!entries.ok()) return entries.error();
  return entries->empty();
}

}  // namespace savr::recovery
