#pragma once
// Preparing a cluster to be the recovery cluster, either from a layout file
// (a new cluster, laid out by the first full restore) or from a running
// cluster (its layout read from the database, its own files stashed).

#include <string>
#include <vector>

#include "common/error.h"
#include "recovery/recovery_config.h"

namespace savr::recovery {

struct ConfigureRestoreFlags {
  std::string ConfigFile;                 // --config-file
  std::string RecoveryClusterConfigFile;  // --recovery-cluster-config-file
  // Whether each option of the pair was on the command line, whatever its value.
  bool RecoveryClusterConfigFileGiven = false;
  bool UseExistingClusterGiven = false;
};

// One of the pair must be given.
Error ValidateFlags(const ConfigureRestoreFlags& flags);
// The whole command: version gate, old delete-mirrors script removed, then
// one of the two ways.
Error DoConfigureRestore(const ConfigureRestoreFlags& flags);
// A new cluster from the layout file.
Error DoCustomConfigureRestore(const ConfigureRestoreFlags& flags);
// The running cluster of the client environment.
Error DoVtinitsystemConfigureRestore(const ConfigureRestoreFlags& flags);

// Describes the current (primaries only) cluster; an error when its layout
// does not follow the arithmetic of a recovery cluster configuration, as
// restoring by the description would then put data elsewhere.
Result<RecoveryClusterConfig> CreateRestoreConfigFileContent();
// The parent directories of the primaries on content 0's host, in order.
std::vector<std::string> GetSegDataDirs();
// Writes the record as YAML into the stored copy.
Error CreateRecoveryClusterConfigFile(const RecoveryClusterConfig& config);
// Copies the user's file byte for byte into the stored copy.
Error SaveRecoveryClusterConfigFile(const std::string& path);
// Replaces the stored copy (read-only for all) in one piece.
Error WriteRecoveryClusterConfigContents(const std::string& bytes);

}  // namespace savr::recovery
