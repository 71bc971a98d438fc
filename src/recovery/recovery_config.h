#pragma once
// The recovery cluster's layout as the administrator describes it in YAML,
// the instances derived from it, and the version of the installed server,
// found without a database connection. Commands on the recovery cluster set
// the current cluster and version from here.

#include <string>
#include <vector>

#include "cluster/cluster.h"
#include "cluster/version.h"
#include "common/error.h"

namespace savr::recovery {

// One recovery cluster configuration file. Fields in the order of the keys
// as they are written.
struct RecoveryClusterConfig {
  std::string PgUser;                        // "pguser"
  int NumSegments = 0;                       // "num_segments"
  std::string Prefix;                        // "prefix"
  std::vector<std::string> SegmentHosts;     // "segment_hosts"
  int SegmentPortBase = 0;                   // "segment_port_base"
  std::vector<std::string> DataDirectories;  // "data_directories"
  std::string CoordinatorHost;               // "coordinator_host"
  int CoordinatorPort = 0;                   // "coordinator_port"
  std::string CoordinatorDataDirectory;      // "coordinator_data_directory"
  // Older names of the three above, honoured before major version 7.
  std::string MasterHost;           // "master_host"
  int MasterPort = 0;               // "master_port"
  std::string MasterDataDirectory;  // "master_data_directory"

  bool operator==(const RecoveryClusterConfig&) const = default;
};

// Decodes the YAML text; unknown keys are ignored, absent ones stay empty.
Result<RecoveryClusterConfig> ParseRecoveryClusterConfig(const std::string& yaml_text);
// The YAML text with all twelve keys in field order, empty ones included.
std::string EncodeRecoveryClusterConfig(const RecoveryClusterConfig& config);
// Reads and decodes the file; read and decoding errors come back unchanged.
Result<RecoveryClusterConfig> ReadYamlFile(const std::string& path);

// Takes over the master_* keys before version 7, validates the record and
// makes the instances it describes the current cluster. No connection is
// made. The current version must have been set first.
Error ConfigureRecoveryCluster(RecoveryClusterConfig& config);
// The instances of the record, coordinator first, then the segments host by
// host, directory by directory, contents counted across hosts.
std::vector<cluster::SegConfig> RecoveryClusterInstances(const RecoveryClusterConfig& config);
// One instance: dbid -2 (unknown until restored), role "p", data directory
// "<directory without trailing slashes>/<prefix><content>".
cluster::SegConfig ConstructSegConfig(int content_id, int port, const std::string& host, const std::string& directory,
                                      const std::string& prefix);
// Every problem of the record in one error, one line each.
Error ValidateRecoveryClusterConfig(const RecoveryClusterConfig& config);
// Copies each master_* value into its coordinator_* field; both set is an
// error (pairs before the conflicting one are already copied).
Error CopyMasterFieldsToCoordinator(RecoveryClusterConfig& config);

// Asks the installed server ("postgres --vt-version") for its version,
// stores it as the current version and applies the recovery cluster's gate.
Error ConfigureVTDBVersionForRestore();
// The version between "(Vantari Database) " and " build" of the output.
Result<dbconn::VTDBVersion> ParseVTDBVersionForRestore(const std::string& output);
// The version gate on the current version.
Error CheckVersionCompatibilityRecoveryCluster();

// "coordinator" from major version 7 on, "master" before, for messages.
std::string CoordinatorLabel();

}  // namespace savr::recovery
