/*
 * Prepares a restore from one of two sources: a YAML description given by the user, or the layout
 * of an existing cluster. Both paths store a copy of the description and then generate the
 * pgbackrest configuration files. For an existing cluster, the layout is condensed into a
 * RecoveryClusterConfig, expanded back into instances and compared with the real ones before the
 * earlier stash is emptied. The steps share the version and cluster held by setup, so those must
 * be configured before the functions that read them run.
 */
#include "recovery/configure_restore.h"

#include <algorithm>
#include <filesystem>

#include "cluster/setup.h"
#include "common/format.h"
#include "common/system.h"
#include "configure/config_files.h"
#include "configure/pgbackrest_config.h"
#include "home/directories.h"
#include "log/vtlog.h"
#include "recovery/delete_mirrors.h"
#include "recovery/stash.h"

namespace savr::recovery {
namespace {

constexpr mode_t kStoredCopyMode = 0444;

// With a trailing slash, std::filesystem sees an empty last component: "/data1/vtseg0/" would give
// "/data1/vtseg0" as its parent and no file name. The size test keeps the root "/" from becoming
// empty.
std::filesystem::path TrimmedPath(std::string directory) {
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

std::string ParentDirectory(const std::string& directory) { return TrimmedPath(directory).parent_path().string(); }

// The data directories are named prefix + content id, so the coordinator's
// ("vtseg-1") gives the prefix.
Result<std::string> PrefixOf(const std::string& coordinator_dir) {
  std::string name = TrimmedPath(coordinator_dir).filename().string();
  // The last two characters are the coordinator's content id, "-1": "vtseg-1" has seven characters
  // and keeps the first five, "vtseg". A name of two characters or fewer would leave no prefix.
  if (name.size() <= 2) {
    return Error::New(Sprintf("cannot derive the data directory prefix from the %s data directory %q",
                              CoordinatorLabel(), coordinator_dir));
  }
  return name.substr(0, name.size() - 2);
}

std::string Place(const cluster::SegConfig& instance) {
  return Sprintf("%s:%d in %s", instance.Hostname, instance.Port, instance.DataDir);
}

// Restores and promotion follow the description, so it must name exactly the
// instances the cluster has.
Error CheckDescribesCluster(const RecoveryClusterConfig& config, const cluster::Cluster& cluster) {
  std::vector<cluster::SegConfig> described = RecoveryClusterInstances(config);
  // With equal counts and distinct described ids, finding each described content in the loop below
  // also shows that the cluster has no extra one.
  if (described.size() != cluster.ContentIDs.size()) {
    // Both sizes include the coordinator, so one is taken off to report primary segments: five
    // instances are reported as four.
    return Error::New(
        Sprintf("the cluster's layout cannot be described in a restore configuration: it has %d "
                "primary segments, the description %d",
                cluster.ContentIDs.size() - 1, described.size() - 1));
  }
  for (const cluster::SegConfig& expected : described) {
    auto actual = cluster.ByContent.find(expected.ContentID);
    if (actual == cluster.ByContent.end()) {
      return Error::New(
          Sprintf("the cluster's layout cannot be described in a restore configuration: it has no "
                  "content %d",
                  expected.ContentID));
    }
    const cluster::SegConfig& instance = actual->second.front();
    // Directories are compared without trailing slashes, so "/data1/vtseg0/" matches
    // "/data1/vtseg0". Host names are compared as text: two names for the same machine count as a
    // mismatch.
    if (instance.Hostname != expected.Hostname || instance.Port != expected.Port ||
        TrimmedPath(instance.DataDir) != TrimmedPath(expected.DataDir)) {
      return Error::New(
          Sprintf("the cluster's layout cannot be described in a restore configuration: content %d is "
                  "at %s, the description would place it at %s",
                  expected.ContentID, Place(instance), Place(expected)));
    }
  }
  return {};
}

}  // namespace

// Asks for at least one source, not exactly one: giving both flags passes, and the caller then
// decides which one applies.
Error ValidateFlags(const ConfigureRestoreFlags& flags) {
  if (!flags.UseExistingClusterGiven && !flags.RecoveryClusterConfigFileGiven) {
    return Error::New("need to provide either --use-existing-cluster or --recovery-cluster-config-file");
  }
  return {};
}

Error DoConfigureRestore(const ConfigureRestoreFlags& flags) {
  if (Error err = ValidateFlags(flags)) return err;
  // The version comes first because describing an existing cluster chooses its coordinator fields
  // by it.
  if (Error err = ConfigureVTDBVersionForRestore()) return err;
  std::string script = DeleteMirrorsScriptPath();
  // A script from an earlier run may name mirrors of another cluster. It is removed for both
  // sources, and only the existing-cluster path can write a new one.
  if (Sys().PathExists(script)) {
    if (Error err = Sys().RemoveFile(script)) return err;
  }
  // When both flags are given, the file wins and the existing cluster is not described.
  if (flags.RecoveryClusterConfigFileGiven) return DoCustomConfigureRestore(flags);
  if (flags.UseExistingClusterGiven) return DoVtinitsystemConfigureRestore(flags);
  return {};
}

Error DoCustomConfigureRestore(const ConfigureRestoreFlags& flags) {
  vtlog::Info("Configuring restore");
  Result<RecoveryClusterConfig> config = ReadYamlFile(flags.RecoveryClusterConfigFile);
  if (!config.ok()) {
    return Error::Wrap("unable to read restore configuration file", config.error());
  }
  if (Error err = ConfigureRecoveryCluster(*config)) {
    return Error::Wrap("unable to configure cluster from restore config", err);
  }
  // Earlier files are removed only after the new description has been read and applied, so a file
  // that cannot be used leaves them in place.
  if (Error err = RemoveVtinitsystemConfigFiles()) return err;
  if (Error err = SaveRecoveryClusterConfigFile(flags.RecoveryClusterConfigFile)) {
    return Error::Wrap("unable to save local copy of restore configuration file", err);
  }
  if (Error err = GenerateConfigFiles(config->PgUser, flags.ConfigFile, false, false)) {
    return Error::Wrap("unable to generate configuration files for restore", err);
  }
  vtlog::Info("Successfully created pgbackrest configuration files for restore at %s for the VTDB recovery cluster",
              GetConfigDir());
  return {};
}

Error DoVtinitsystemConfigureRestore(const ConfigureRestoreFlags& flags) {
  vtlog::Info("Configuring restore on vtinitsystem initialized cluster");
  // The cluster is loaded twice: here with mirrors, only to detect them and write the script, and
  // below without them for the description. What is read through with_mirrors must be used before
  // that second load, which may change the cluster behind the reference.
  if (Error err = setup::ConfigureCluster(true)) return err;
  const cluster::Cluster& with_mirrors = setup::VTDBCluster();
  auto content0 = with_mirrors.ByContent.find(0);
  // Content 0 stands for the whole cluster: a second instance with a host name there means that
  // the segments have mirrors.
  if (content0 != with_mirrors.ByContent.end() && content0->second.size() > 1 &&
      !content0->second[1].Hostname.empty()) {
    vtlog::Warn("Mirrors detected in the user-provided cluster.");
    Result<std::string> script = GenerateDeleteMirrorsScript(with_mirrors);
    if (!script.ok()) return script.error();
    vtlog::Warn(
        "The mirrors will be orphaned after configuring for restore. To reclaim the space used by the mirrors, "
        "delete them using this generated script: %q. Note that you don't need to delete the mirrors unless "
        "you run the restore command.",
        *script);
  }
  if (Error err = setup::ConfigureCluster(false)) return err;
  // Described before the stash is emptied, so a cluster that cannot be
  // described keeps what an earlier run stashed.
  Result<RecoveryClusterConfig> config = CreateRestoreConfigFileContent();
  if (!config.ok()) return config.error();
  if (Error err = RemoveVtinitsystemConfigFiles()) return err;
  if (Error err = CreateRecoveryClusterConfigFile(*config)) {
    return Errorf("recovery cluster config file copy failed with error %s", err);
  }
  if (Error err = StashRecoveryClusterConfigFiles()) return err;
  if (Error err = GenerateConfigFiles(config->PgUser, flags.ConfigFile, false, false)) {
    return Error::Wrap("unable to generate configuration files for restore", err);
  }
  return {};
}

Result<RecoveryClusterConfig> CreateRestoreConfigFileContent() {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  const dbconn::VTDBVersion& version = setup::VTDBVersion();
  // The at(-1) and at(0) lookups below would throw if either content were absent.
  if (!cluster.ByContent.contains(-1) || !cluster.ByContent.contains(0)) {
    return Error::New(
        "the cluster's layout cannot be described in a restore configuration: it needs a coordinator "
        "and at least one segment");
  }
  RecoveryClusterConfig config;
  // ContentIDs includes the coordinator: contents -1, 0, 1 and 2 make three segments.
  config.NumSegments = static_cast<int>(cluster.ContentIDs.size()) - 1;
  Result<std::string> user = GetDatabaseUser();
  if (!user.ok()) return user.error();
  config.PgUser = *user;

  const cluster::SegConfig& coordinator = cluster.ByContent.at(-1).front();
  // Only the parent is stored, since the last component follows from the prefix and the content
  // id: "/data/vtseg-1" is kept as "/data" and "vtseg".
  std::string coordinator_parent = ParentDirectory(coordinator.DataDir);
  if (version.AtLeast("7")) {
    config.CoordinatorPort = coordinator.Port;
    config.CoordinatorHost = coordinator.Hostname;
    config.CoordinatorDataDirectory = coordinator_parent;
  } else if (version.Is("6")) {
    config.MasterPort = coordinator.Port;
    config.MasterHost = coordinator.Hostname;
    config.MasterDataDirectory = coordinator_parent;
  }
  Result<std::string> prefix = PrefixOf(coordinator.DataDir);
  if (!prefix.ok()) return prefix.error();
  config.Prefix = *prefix;
  // Only content 0's port is recorded. Segments whose ports do not follow from this base are
  // caught by the comparison further down.
  config.SegmentPortBase = cluster.ByContent.at(0).front().Port;
  for (const cluster::SegConfig& instance : cluster.Segments) {
    if (instance.ContentID == -1 || instance.Role == "m") continue;
    // Each host is listed once, in the order its first primary appears: primaries on sdw2, sdw2,
    // sdw1 give sdw2, sdw1. A sorted set would lose that order.
    if (std::find(config.SegmentHosts.begin(), config.SegmentHosts.end(), instance.Hostname) ==
        config.SegmentHosts.end()) {
      config.SegmentHosts.push_back(instance.Hostname);
    }
  }
  config.DataDirectories = GetSegDataDirs();

  // The check reads the coordinator under its current name, as a restore will.
  RecoveryClusterConfig described = config;
  if (Error err = CopyMasterFieldsToCoordinator(described)) return err;
  if (Error err = CheckDescribesCluster(described, cluster)) return err;
  // Restores use these values as a file would give them: the same rules hold.
  if (Error err = ValidateRecoveryClusterConfig(described)) return err;
  // The copied coordinator fields stay in `described`: for version 6 the returned description,
  // which is what gets stored, still uses the master fields.
  return config;
}

// Gives one parent directory for each primary on content 0's host, repeats included:
// "/data1/vtseg0" and "/data1/vtseg1" give "/data1" twice, so the length equals the number of
// primaries there. Other hosts are not looked at; CheckDescribesCluster finds those laid out
// differently.
std::vector<std::string> GetSegDataDirs() {
  const cluster::Cluster& cluster = setup::VTDBCluster();
  std::vector<std::string> directories;
  auto content0 = cluster.ByContent.find(0);
  if (content0 == cluster.ByContent.end()) return directories;
  for (const cluster::SegConfig& instance : cluster.ByHost.at(content0->second.front().Hostname)) {
    if (instance.ContentID == -1 || instance.Role == "m") continue;
    directories.push_back(ParentDirectory(instance.DataDir));
  }
  return directories;
}

Error CreateRecoveryClusterConfigFile(const RecoveryClusterConfig& config) {
  std::string yaml = EncodeRecoveryClusterConfig(config);
  vtlog::Debug("Recovery Cluster Info: \n%s ", yaml);
  return WriteRecoveryClusterConfigContents(yaml);
}

// Copies the file's bytes instead of encoding the parsed configuration again, so the user's
// comments and key order survive in the stored copy.
Error SaveRecoveryClusterConfigFile(const std::string& path) {
  Result<std::string> bytes = Sys().ReadFile(path);
  if (!bytes.ok()) {
    return Error::Wrap("unable to open restore configuration file", bytes.error());
  }
  return WriteRecoveryClusterConfigContents(*bytes);
}

Error WriteRecoveryClusterConfigContents(const std::string& bytes) {
  // A new file renamed over the old one: a failed write leaves the earlier
  // copy whole, and the read-only old copy needs no deleting first.
  return Sys().WriteFileAtomic(GetRecoveryClusterConfigFileCopy(), bytes, kStoredCopyMode);
}

}  // namespace savr::recovery
