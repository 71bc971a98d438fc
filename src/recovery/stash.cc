/*
 * Saves the configuration of a running recovery cluster into its stash directories and clears them
 * again. The segment table is exported through SQL by the database server, while postgresql.conf
 * and pg_hba.conf are copied by shell commands run for each content. Clearing works per host
 * instead, since one command empties the whole directory there. The instances' files share a
 * directory name and are told apart only by the content id in the file name.
 */
#include "recovery/stash.h"

#include "cluster/current.h"
#include "cluster/dbconn.h"
#include "cluster/report.h"
#include "common/format.h"
#include "common/quote.h"
#include "home/directories.h"
#include "log/vtlog.h"
#include "recovery/recovery_config.h"

namespace savr::recovery {
namespace {

// The instance's two configuration files into the stash, named after its
// content id.
std::string CopyConfigFilesCommand(const std::string& data_dir, const std::string& stash_dir, int content) {
  auto copy = [&](const char* name) {
    return Sprintf("cp %s  %s", ShellWord(data_dir + "/" + name + ".conf"),
                   ShellWord(Sprintf("%s/%s%d.conf", stash_dir, name, content)));
  };
  // For content 3 this writes postgresql3.conf and pg_hba3.conf. The && skips the second copy when
  // the first fails, so a failure of either becomes the command's exit status.
  return copy("postgresql") + " &&\n" + copy("pg_hba") + ";";
}

}  // namespace

Error StashVTSegConfigFile() {
  auto failed = [](const Error& cause) {
    return Error::Wrap("unable to stash vt_segment_configuration.csv file", cause);
  };
  dbconn::DBConn conn = dbconn::NewDBConnFromEnvironment("postgres");
  // conn closes itself on every way out.
  if (Error err = conn.Connect(1)) return failed(err);
  if (Error err = conn.Exec("SET application_name TO 'savr';")) return failed(err);
  std::string path = GetStashedVTSegmentConfigurationFile();
  vtlog::Debug("Stashing VTDB segment configuration to %s", path);
  // COPY TO a file is carried out by the server process, so the path is one on the server's host
  // and must be writable by its user. Only rows with role 'p' are kept, and their mode is written
  // as 'n' whatever the table holds.
  std::string copy = Sprintf(
      "COPY (SELECT dbid, content, role, preferred_role, 'n' AS mode, status, port, hostname, address, datadir FROM "
      "vt_segment_configuration WHERE role = 'p') TO %s;",
      SqlLiteral(path));
  if (Error err = conn.Exec(copy)) return failed(err);
  return {};
}

Error StashRecoveryClusterConfigFiles() {
  // The segment table goes first; if it cannot be exported, no configuration file is copied.
  if (Error err = StashVTSegConfigFile()) return err;
  const cluster::Cluster& cluster = setup::VTDBCluster();
  std::string stash_dir = GetRecoveryConfigStashDir();
  cluster::RemoteOutput output = cluster.GenerateAndExecuteCommand(
      Sprintf("Saving configuration files from %s and primary segments", CoordinatorLabel()),
      cluster::ScopeIncludeCoordinator, cluster::ContentTextGenerator([&](int content) {
        return CopyConfigFilesCommand(cluster.GetDirForContent(content), stash_dir, content);
      }));
  return setup::ReportFailedRun(output, {"Could not copy recovery cluster config file", "cp"},
                                "failed to copy config files for one or several segments");
}

Error RemoveVtinitsystemConfigFiles() {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  // Deletes files at any depth but leaves directories, the stash directory included, so that it
  // still exists for the next copy.
  const std::string remove = Sprintf("find %s -mindepth 1  -type f -delete", ShellWord(GetRecoveryConfigStashDir()));
  std::vector<cluster::ShellCommand> commands = cluster.GenerateSSHCommandList(
      cluster::ScopeIncludeCoordinator, cluster::HostTextGenerator([&](const std::string&) { return remove; }));
  vtlog::Verbose("Remove any existing stashed configuration files in %s and primary segments", CoordinatorLabel());
  cluster::RemoteOutput output = cluster::Exec().ExecuteClusterCommand(cluster::ScopeIncludeCoordinator, commands);
  // The result of this call is not used; whether the function fails is decided by NumErrors below,
  // so one failed host is enough.
  cluster.CheckClusterError(
      output, "Failed to remove stashed config file",
      cluster::HostMessage([](const std::string&) { return std::string("Failed to delete file"); }));
  if (output.NumErrors > 0) {
    return Error::New("failed to remove existing stashed configuration files for one or several segments");
  }
  return {};
}

}  // namespace savr::recovery
