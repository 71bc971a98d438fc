/*
 * Guards the writing of the engine configuration files: the configuration directory must fit the
 * mode asked for, empty for a fresh run and filled for a reconfigure. Only then is the database
 * user looked up and the work handed to GenerateConfigFiles.
 */
#include "configure/stages.h"

#include "cluster/setup.h"
#include "common/format.h"
#include "common/system.h"
#include "configure/config_files.h"
#include "configure/pgbackrest_config.h"
#include "home/directories.h"

namespace savr {

Error DoPgbackrestConfigure(bool reconfigure, const std::string& config_file_path) {
  // A cluster without contents counts as not loaded yet, so this step also works when called on
  // its own.
  if (setup::VTDBCluster().ContentIDs.empty()) {
    if (Error err = setup::ConfigureCluster(true)) return err;
  }
  std::string config_dir = GetConfigDir();
  Result<std::vector<std::string>> entries = Sys().ListDirectory(config_dir);
  if (!entries.ok()) return entries.error();
  bool empty = entries->empty();
  if (!empty && !reconfigure) {
    return Error::New(
        Sprintf("directory %s isn't empty.\nRun configure backup with '--reconfigure' option to update "
                "the existing SAVR configuration files",
                config_dir));
  }
  if (empty && reconfigure) {
    return Error::New(
        Sprintf("directory %s is empty.\nRun configure backup with '--config-file' option to configure "
                "the cluster for backup",
                config_dir));
  }
  Result<std::string> user = GetDatabaseUser();
  if (!user.ok()) return user.error();
  return GenerateConfigFiles(*user, config_file_path, reconfigure, empty);
}
}  // namespace savr
