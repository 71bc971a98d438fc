/*
 * Runs engine commands and small shell tests against the current cluster and folds the outcomes
 * into one error. The command texts mostly come from the builders of pgbackrest_commands, called
 * with a content id for each instance. Checks and removals wait for the whole fan-out and then
 * report, whereas backup and restore hand back an AsyncRun for the caller to follow. Work that
 * concerns the coordinator alone runs locally. The cluster and its version are read from the
 * shared setup state at the time of the call.
 */
#include "engine/pgbackrest.h"

#include <set>

#include "cluster/cleanup.h"
#include "cluster/current.h"
#include "cluster/report.h"
#include "common/format.h"
#include "common/quote.h"
#include "common/system.h"
#include "engine/engine_failure.h"
#include "home/directories.h"
#include "log/vtlog.h"

namespace savr::pgbackrest {
namespace {

// The coordinator, content id -1, has a stanza and a configuration file of its own, so the
// fan-outs here take it in along with the segments.
constexpr cluster::ScopeBits kAllInstances = cluster::ScopeIncludeCoordinator;
constexpr const char* kMissingConfig = "missing configuration files, please run the configure command first";

// "<context>: error - <failure>, pgbackrest output - <output>"
Error EngineRunError(const char* context, const Error& failure, const std::string& output) {
  return Errorf("%s: error - %w, pgbackrest output - %s", context, failure, output);
}

// Runs the removal text of every stanza, reporting as the engine's expire.
Error RemoveBackupEverywhere(const std::string& backup_label, const std::string& announcement,
                             const std::function<std::string(int content)>& removal) {
  vtlog::Info("Removing backup artifacts for backup label: %s", backup_label);
  cluster::RemoteOutput output = setup::VTDBCluster().GenerateAndExecuteCommand(announcement, kAllInstances, removal);
  // One call both logs the failed instances and builds the returned error. It gives an empty error
  // when there was nothing to report, so the success line below is reached only then.
  if (Error err =
          ReportFailedEngineRun(output, {Sprintf("Could not expire backup label %s", backup_label), "expire", true},
                                Sprintf("unable to remove backup artifacts (backup label: %s)", backup_label))) {
    return err;
  }
  vtlog::Info("Successfully expired the contents of the backup label %s", backup_label);
  return {};
}

// The hosts that ssh could not reach, each with what ssh said: ssh exits with
// 255 then, which test never does.
std::string UnreachableHosts(const cluster::Cluster& cluster, const std::vector<cluster::ShellCommand>& failed) {
  std::string hosts;
  std::set<std::string> seen;
  for (const cluster::ShellCommand& command : failed) {
    // A command that was not started through ssh is skipped whatever its status, since 255 means a
    // connection failure only when ssh itself is the program that exited.
    if (command.Command.argv.empty() || command.Command.argv[0] != "ssh" ||
        command.Error.Message() != "exit status 255") {
      continue;
    }
    std::string host = command.Host.empty() ? cluster.GetHostForContent(command.Content) : command.Host;
    // Several instances can share a host. It is named once, with the words of its first failed
    // command.
    if (!seen.insert(host).second) continue;
    std::string said = command.Stderr;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    if (!hosts.empty()) hosts += "; ";
    // Quotes just the last line ssh printed, so a banner above it is dropped: "Welcome\nConnection
    // refused" gives "Connection refused". Without a newline rfind returns npos, and npos + 1
    // wraps to 0, which keeps the whole text.
    hosts += said.empty() ? host : Sprintf("%s (%s)", host, said.substr(said.rfind('\n') + 1));
  }
  return hosts;
}

}  // namespace

std::string ConfigExistsCommand(int content) { return "test -e " + ShellWord(ConfigFilePath(content)); }

// The && keeps the marker out of the output when the test fails, and the failed test's status
// remains that of the command.
std::string ConfigFoundCommand(int content) {
  return ConfigExistsCommand(content) + " && echo " + ShellWord(std::string(kConfigFoundMarker));
}

// Goes from the least to the most specific knowledge about the files: an unreachable host first,
// then a session that could not start, and only then a missing file. Another order would tell the
// user to run configure when the real trouble is the connection.
Error ConfigCheckError(const std::vector<cluster::ShellCommand>& failed) {
  if (failed.empty()) return {};
  vtlog::Verbose(
      setup::FormatClusterErrorFromCommands("Failed to run the test command on pgbackrest conf files", "test", failed));
  // An unreachable host says nothing about the files on it.
  if (std::string hosts = UnreachableHosts(setup::VTDBCluster(), failed); !hosts.empty()) {
    return Error::New(Sprintf("unable to reach host over ssh: %s", hosts));
  }
  // Nor does a host whose session could not start the checks.
  for (const cluster::ShellCommand& command : failed) {
    if (command.Error.Is(ErrorKind::kHostSession)) return command.Error;
  }
  return Error::New(kMissingConfig);
}

Error ConfigExistsOnCluster() {
  cluster::RemoteOutput output = setup::VTDBCluster().GenerateAndExecuteCommand("Checking for pgbackrest conf files",
                                                                                kAllInstances, ConfigExistsCommand);
  std::vector<cluster::ShellCommand> failed;
  // FailedCommand takes a position among the failures, not a content id, hence the plain count
  // from 0.
  for (size_t k = 0; k < output.FailedCommands.size(); ++k) failed.push_back(output.FailedCommand(k));
  return ConfigCheckError(failed);
}

Error ConfigExistsOnCoordinator() {
  // Looks at the local file system without a shell, so it has to run on the coordinator's host.
  if (!Sys().PathExists(ConfigFilePath(-1))) return Error::New(kMissingConfig);
  return {};
}

Result<std::string> GetBackupLabel(const std::string& backup_type) {
  std::string text = GenerateBackupLabelCommand(backup_type, setup::VTDBVersion());
  cluster::LocalOutput run = cluster::Exec().ExecuteLocalCommand(text);
  if (run.Error) {
    vtlog::Verbose(
        setup::FormatLocalError("Could not generate backup label", "backup --generate-backup-label-only", run.Output));
    return EngineRunError("unable to get backup label", run.Error, run.Output);
  }
  static constexpr std::string_view kMarker = "new backup label = ";
  // Output holding "new backup label = 20240101-120000F\n" yields "20240101-120000F". Success
  // without the marker is still an error, because no label could be passed on to the segments.
  size_t start = run.Output.find(kMarker);
  if (start == std::string::npos) {
    return EngineRunError("unable to get backup label", Error::New("no new backup label in the output"), run.Output);
  }
  start += kMarker.size();
  // If the label ends the output without a newline, npos minus start is still larger than what
  // remains, and substr stops at the end of the text.
  return run.Output.substr(start, run.Output.find('\n', start) - start);
}

AsyncRun BackupSegmentsAsync(const std::string& backup_type, const std::string& backup_label,
                             const EngineOptions& options) {
  vtlog::Verbose("Performing backup on all segments");
  const cluster::Cluster& cluster = setup::VTDBCluster();
  // Port, data directory and content id differ per instance, while the type, label and options are
  // common to all. The shared label is what ties the separate stanza backups into one cluster
  // backup.
  return StartAsyncRun(kAllInstances, cluster.GenerateSSHCommandList(kAllInstances, [&](int content) {
    return BackupSegmentCommand(backup_type, backup_label, cluster.GetPortForContent(content),
                                cluster.GetDirForContent(content), content, options, setup::VTDBVersion());
  }));
}

AsyncRun RestoreAllSegments(const std::string& backup_label, const std::string& restore_point,
                            const std::map<std::string, std::string>& timelines, const EngineOptions& options) {
  vtlog::Verbose("Restoring all segments with backup-label %s and restore-point-label %s.", backup_label,
                 restore_point);
  const cluster::Cluster& cluster = setup::VTDBCluster();
  return StartAsyncRun(kAllInstances, cluster.GenerateSSHCommandList(kAllInstances, [&](int content) {
    // The coordinator's timeline is looked up under "-1". An instance without an entry gets an
    // empty timeline, not an error.
    auto timeline = timelines.find(std::to_string(content));
    return RestoreSegmentCommand(content, cluster.GetDirForContent(content), backup_label, restore_point,
                                 timeline == timelines.end() ? "" : timeline->second, setup::VTDBVersion(), options);
  }));
}

Error ExpireBackup(const std::string& backup_label) {
  return RemoveBackupEverywhere(backup_label, "Running expire for the specified backup label", [&](int content) {
    return ExpireCommand(content, backup_label, setup::VTDBVersion());
  });
}

// Shares the reporting of ExpireBackup, so a failure here is also worded as a failed expire. The
// difference lies in the script, which first finds out how far the backup got on that stanza.
Error RemoveFailedBackup(const std::string& backup_label) {
  return RemoveBackupEverywhere(backup_label, "Removing the failed backup from every stanza", [&](int content) {
    return RemoveFailedBackupCommand(content, backup_label, setup::VTDBVersion());
  });
}

Error StopBackupProcesses(const std::string& backup_label) {
  return cleanup::StopSegmentProcesses(Sprintf("pgbackrest backup %s", backup_label), [&](int content) {
    return std::vector<std::string>{ConfigFilePath(content), backup_label};
  });
}

Error StopRestoreProcesses() {
  // The word "restore" takes the place of the label used for backups, so that other engine
  // commands with the same configuration file are told apart.
  return cleanup::StopSegmentProcesses("pgbackrest restore", [](int content) {
    return std::vector<std::string>{ConfigFilePath(content), "restore"};
  });
}

Error ArchiveRestorePointMetadataFile(const std::string& backup_label, const std::string& restore_point,
                                      const std::string& content) {
  // The command text names only the destination in the repository; the file content travels beside
  // it and never becomes part of the shell text.
  cluster::LocalOutput run = cluster::Exec().ExecuteLocal(
      {ArchiveRestorePointMetadataFileCommand(backup_label, restore_point), content, false});
  if (!run.Error) return {};
  vtlog::Verbose(setup::FormatLocalError("Could not archive restore point metadata file", "repo-put", run.Output));
  return EngineRunError("unable to archive restore point metadata file", run.Error, run.Output);
}

std::string DataDirIsEmptyCommand(int content) {
  std::string dir = ShellWord(setup::VTDBCluster().GetDirForContent(content));
  // A missing directory skips the find, and an if without a taken branch exits with 0. Otherwise
  // -mindepth 1 leaves out the directory itself, and the first entry below it makes find run
  // false, which turns find's own status non-zero. With no entries false is not run and the test
  // passes.
  return Sprintf("if [ -d %s ]; then find %s -mindepth 1 -exec false {} +; fi", dir, dir);
}

Error DataDirCheckError(const cluster::RemoteOutput& output) {
  return setup::ReportFailedRun(output, {"Failed while checking if data directories are empty", "find"},
                                "one or more data directories are not empty");
}

Error ValidateDataDirIsEmpty() {
  return DataDirCheckError(setup::VTDBCluster().GenerateAndExecuteCommand("Checking if data directory is empty",
                                                                          kAllInstances, DataDirIsEmptyCommand));
}

}  // namespace savr::pgbackrest
