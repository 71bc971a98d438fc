#pragma once
// The program's own directories and files below SAVR_HOME. Every path is
// computed from the environment at each call; nothing creates directories.

#include <string>

#include "common/error.h"

namespace savr {

// Set from the hidden --test-suffix option; changes two file names.
void SetTestSuffix(const std::string& suffix);
std::string GetTestSuffix();

std::string GetHomeDir();
std::string GetConfigDir();
std::string GetStateDir();
std::string GetLogsDir();
std::string GetRecoveryConfigStashDir();
// The engine's lock files of this cluster (its lock-path): named after the
// stanza alone, they would collide with another cluster's on a shared host.
// The engine makes the directory when it first takes a lock.
std::string GetEngineLockDir();
std::string GetRecoveryClusterConfigFileCopy();
std::string GetVTSegmentConfigurationFile();
std::string GetStashedVTSegmentConfigurationFile();
std::string DeleteMirrorsScriptPath();

// The engine configuration file of an instance: "pgbackrest-seg<content>.conf",
// and its path in the configuration directory.
std::string PgbackrestConfigFileName(int content_id);
std::string ConfigFilePath(int content);

// Deletes every entry of the state directory (names beginning with a dot
// stay); stops at the first failure. A missing directory is fine.
Error ClearStateDir();

}  // namespace savr
