#pragma once
// Writing every instance's engine configuration file and copying the files
// into the configuration directory of every host.

#include <map>
#include <string>

#include "cluster/cluster.h"
#include "common/error.h"
#include "configure/options.h"

namespace savr {

// Reads the repository configuration file, checks it against the stored
// configuration when reconfiguring a configured cluster, writes the files of
// every instance of the current cluster and copies them to every host.
Error GenerateConfigFiles(const std::string& db_user, const std::string& config_file_path, bool reconfigure,
                          bool config_dir_was_empty);

// Host name -> that host's temporary directory.
using TempConfigDirs = std::map<std::string, std::string>;

// Writes the file of every instance into its host's temporary directory
// (made on first use, "<home>/tmp/<host>.<pid>", mode 0700); stops at the first failure. The directories made so
// far are in `dirs` whatever happens.
Error CreateTempPgbackrestConfigFiles(const cluster::Cluster& cluster, const std::string& db_user,
                                      const Options& options, TempConfigDirs& dirs);
// The instance's section as "<dir>/pgbackrest-seg<content>.conf", mode 0600.
Error WriteConfigToTempFile(const std::string& dir, int content_id, const std::string& content);
// Removes the directories; a failure is only a warning.
void CleanupTempConfigFiles(const TempConfigDirs& dirs);

}  // namespace savr
