/*
 * Computes the locations of the program's directories and files. Each path starts from GetHomeDir,
 * which reads the environment anew, so a changed SAVR_HOME takes effect at the next call. The test
 * suffix is the only state kept here; a mutex guards it, and it enters just the names of the
 * restore configuration copy and the segment configuration file.
 */
#include "home/directories.h"

#include <mutex>

#include "common/format.h"
#include "common/system.h"

namespace savr {
namespace {

std::mutex g_suffix_mutex;
std::string g_test_suffix;

}  // namespace

void SetTestSuffix(const std::string& suffix) {
  std::lock_guard<std::mutex> lock(g_suffix_mutex);
  g_test_suffix = suffix;
}

std::string GetTestSuffix() {
  std::lock_guard<std::mutex> lock(g_suffix_mutex);
  return g_test_suffix;
}

// An empty SAVR_HOME counts as not given and falls back to the default.
std::string GetHomeDir() {
  std::string home = Sys().Getenv("SAVR_HOME");
  return home.empty() ? "/usr/local/savr" : home;
}

std::string GetConfigDir() { return JoinPath(GetHomeDir(), "configs"); }
std::string GetStateDir() { return JoinPath(GetHomeDir(), "state"); }
std::string GetLogsDir() { return JoinPath(GetHomeDir(), "logs"); }
std::string GetRecoveryConfigStashDir() { return JoinPath(GetHomeDir(), "stash"); }
std::string GetEngineLockDir() { return JoinPath(GetHomeDir(), "locks"); }

std::string GetRecoveryClusterConfigFileCopy() {
  // One copy of the suffix serves both the test and the name, so a concurrent SetTestSuffix cannot
  // change it in between. Suffix "a" gives current-restore-config-a.yml.
  std::string suffix = GetTestSuffix();
  return JoinPath(GetHomeDir(),
                  suffix.empty() ? "current-restore-config.yml" : Sprintf("current-restore-config-%s.yml", suffix));
}

std::string GetVTSegmentConfigurationFile() {
  std::string suffix = GetTestSuffix();
  return JoinPath(GetHomeDir(), suffix.empty() ? "savr_vt_segment_configuration"
                                               : Sprintf("savr_vt_segment_configuration_%s", suffix));
}

std::string GetStashedVTSegmentConfigurationFile() {
  return JoinPath(GetRecoveryConfigStashDir(), "vt_segment_configuration.csv");
}

std::string DeleteMirrorsScriptPath() { return JoinPath(GetLogsDir(), "delete_mirrors_for_restore.sh"); }

// Content id -1 gives "pgbackrest-seg-1.conf", the coordinator's file.
std::string PgbackrestConfigFileName(int content_id) { return Sprintf("pgbackrest-seg%d.conf", content_id); }

std::string ConfigFilePath(int content) { return JoinPath(GetConfigDir(), PgbackrestConfigFileName(content)); }

Error ClearStateDir() {
  Result<std::vector<std::string>> entries = Sys().Glob(JoinPath(GetStateDir(), "*"));
  if (!entries.ok()) return entries.error();
  for (const std::string& entry : *entries) {
    // Entries removed before a failure stay removed, so an error can leave the directory partly
    // cleared.
    if (Error err = Sys().RemoveFile(entry)) return err;
  }
  return {};
}

}  // namespace savr
