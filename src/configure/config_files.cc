/*
 * Turns the administrator's options into one engine configuration file per content and puts the
 * files on the hosts. GenerateConfigFiles drives the work: it reads the options, checks them on a
 * reconfigure, sweeps what dead runs left behind, fills one temporary directory per host and
 * pushes each with rsync. The map from host to directory is the shared state: the creating step
 * adds to it, the copying step looks hosts up in it, and the cleanup step removes what it lists,
 * even after a failure halfway.
 */
#include "configure/config_files.h"

#include <sys/stat.h>

#include "cluster/current.h"
#include "common/format.h"
#include "common/quote.h"
#include "common/system.h"
#include "configure/pgbackrest_config.h"
#include "configure/reconfigure_check.h"
#include "home/directories.h"
#include "log/vtlog.h"

namespace savr {
namespace {

// Every host's files from its temporary directory into the configuration
// directory, all pushed from the coordinator host at once.
Error CopyConfigFilesToHosts(const cluster::Cluster& cluster, const TempConfigDirs& dirs) {
  const cluster::ScopeBits scope = cluster::ScopeIncludeCoordinator | cluster::ScopeOnLocal;
  std::string config_dir = GetConfigDir();
  std::vector<cluster::ShellCommand> commands = cluster.GenerateSSHCommandList(
      scope, cluster::HostTextGenerator([&](const std::string& host) {
        return Sprintf("rsync -e ssh %s/* %s", ShellWord(dirs.at(host)), ShellWord(host + ":" + config_dir));
      }));
  vtlog::Verbose("rsync pgbackrest configuration files to %s and primary segments",
                 setup::VTDBVersion().AtLeast("7") ? "coordinator" : "master");
  cluster::RemoteOutput output = cluster::Exec().ExecuteClusterCommand(scope, commands);
  cluster.CheckClusterError(output, "Failed to rsync config file", cluster::HostMessage([](const std::string&) {
                              return std::string("Failed to run rsync");
                            }));
  // One failed host fails the whole copy, but nothing is taken back: hosts already reached keep
  // their new files.
  if (output.NumErrors > 0) return Error::New("Failed to rsync config file");
  return {};
}

constexpr mode_t kPrivateDirMode = 0700;

// The copies hold repository credentials: they are made inside savr's own
// home, never in a shared temporary directory, so a killed run leaves them
// where only the owner can read them; the next run removes them.
std::string PrivateTempRoot() { return JoinPath(GetHomeDir(), "tmp"); }

// "<host>.<pid>": the process that made it; 0 for another name.
int MakerOf(const std::string& name) {
  // The last dot counts, because host names may hold dots themselves: "seg1.rack2.4711" gives
  // 4711. The length limit includes the dot, so at most nine digits pass and the sum below cannot
  // overflow an int.
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size() || name.size() - dot > 10) return 0;
  int pid = 0;
  for (char c : name.substr(dot + 1)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Has to run before the first MakePrivateTempDir of a run. The Chmod narrows a root that already
// existed with a wider mode.
Error PreparePrivateTempRoot() {
  std::string root = PrivateTempRoot();
  if (Error err = Sys().MakeDirectories(root, kPrivateDirMode)) return err;
  if (Error err = Sys().Chmod(root, kPrivateDirMode)) return err;
  Result<std::vector<std::string>> names = Sys().ListDirectory(root);
  if (!names.ok()) return names.error();
  for (const std::string& name : *names) {
    int maker = MakerOf(name);
    // Kept are names that do not fit the pattern, this process's own directories and those of a
    // run still in progress. If another process has since taken over a dead run's number, its
    // directory stays until a later sweep.
    if (maker <= 0 || maker == Sys().Getpid() || Sys().ProcessRunning(maker)) continue;
    if (Error err = Sys().RemoveAll(JoinPath(root, name))) {
      vtlog::Warn("Could not remove temporary config dir %s: %s", JoinPath(root, name), err);
    }
  }
  return {};
}

Result<std::string> MakePrivateTempDir(const std::string& host) {
  std::string dir = JoinPath(PrivateTempRoot(), Sprintf("%s.%d", host, Sys().Getpid()));
  // A leftover under the same host and process number would otherwise mix its old files into the
  // copy, since rsync takes everything in the directory.
  if (Error err = Sys().RemoveAll(dir)) return err;
  if (Error err = Sys().MakeDirectories(dir, kPrivateDirMode)) return err;
  return dir;
}

Error WriteAndCopy(const std::string& db_user, const Options& options, TempConfigDirs& dirs) {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  if (Error err = CreateTempPgbackrestConfigFiles(cluster, db_user, options, dirs)) return err;
  return CopyConfigFilesToHosts(cluster, dirs);
}

}  // namespace

// Instances on one host share a directory: contents 0 and 1 on host seg1 make one directory
// holding two files.
Error CreateTempPgbackrestConfigFiles(const cluster::Cluster& cluster, const std::string& db_user,
                                      const Options& options, TempConfigDirs& dirs) {
  for (const cluster::SegConfig& segment : cluster.Segments) {
    auto dir = dirs.find(segment.Hostname);
    if (dir == dirs.end()) {
      Result<std::string> made = MakePrivateTempDir(segment.Hostname);
      if (!made.ok()) return made.error();
      // Entered in the map before any file is written into it, so the caller can remove the
      // directory even when the very next step fails.
      dir = dirs.emplace(segment.Hostname, *made).first;
    }
    Result<IniSection> section = ConstructPgbackrestConfigForSegment(segment.ContentID, db_user, options);
    if (!section.ok()) return section.error();
    if (Error err = WriteConfigToTempFile(dir->second, segment.ContentID, section->Render())) return err;
  }
  return {};
}

Error WriteConfigToTempFile(const std::string& dir, int content_id, const std::string& content) {
  // Created with its final mode: the file holds repository credentials.
  return Sys().WriteFileAtomic(JoinPath(dir, PgbackrestConfigFileName(content_id)), content, 0600);
}

void CleanupTempConfigFiles(const TempConfigDirs& dirs) {
  // Goes on after a failure, so that one directory that cannot be removed does not keep the others
  // on disk.
  for (const auto& [host, dir] : dirs) {
    if (Error err = Sys().RemoveAll(dir)) vtlog::Warn("Could not remove temporary config dir %s: %s", dir, err);
  }
}

Error GenerateConfigFiles(const std::string& db_user, const std::string& config_file_path, bool reconfigure,
                          bool config_dir_was_empty) {
  auto failed = [](const Error& cause) { return Error::Wrap("unable to generate config files", cause); };
  Result<Options> options = ReadOptionsFile(config_file_path);
  if (!options.ok()) return failed(options.error());
  // The check compares with a stored configuration, so it needs one to exist.
  // DoPgbackrestConfigure already refuses a reconfigure on an empty directory.
  if (reconfigure && !config_dir_was_empty) {
    if (Error err = validateReconfigureOptions(*options)) return failed(err);
  }
  if (Error err = PreparePrivateTempRoot()) return failed(err);
  // The temporary files hold credentials, so they go on every way out.
  TempConfigDirs dirs;
  // Held in a variable rather than returned at once, so that the cleanup runs first.
  Error err = WriteAndCopy(db_user, *options, dirs);
  CleanupTempConfigFiles(dirs);
  if (err) return failed(err);
  return {};
}

}  // namespace savr
