/*
 * Runs the whole backup configuration as one chain of steps that stops at the first error and
 * undoes nothing. DoConfigureBackup loads the cluster, checks the WAL level and writes the
 * configuration files in both modes; a reconfigure then only validates, while a fresh run goes on
 * to stanzas, server settings, validation and the removal of old state.
 */
#include "configure/stages.h"

#include "cluster/setup.h"
#include "common/system.h"
#include "configure/vtdb_gucs.h"
#include "home/directories.h"
#include "log/vtlog.h"

namespace savr {
namespace {

Error RemoveFileIfExists(const std::string& path) {
  if (!Sys().PathExists(path)) return {};
  return Sys().RemoveFile(path);
}

// Archiving, stanzas and a clean slate: what a fresh configuration adds to
// the configuration files.
Error ConfigureArchivingAndStanzas() {
  if (Error err = ResetArchiveCommand()) return err;
  if (Error err = DoPgbackrestStanza()) return err;
  vtlog::Info("Successfully created stanzas for the VTDB primary cluster");
  // Comes after the stanzas because it turns on WAL archiving, and the engine's archive-push fails
  // while its stanza does not exist.
  if (Error err = DoVTDBGucs()) return err;
  vtlog::Info("Successfully configured VTDB GUCs and enabled WAL archiving");
  if (Error err = DoValidate()) return err;
  vtlog::Debug("Successfully validated the configurations and connection to the repository");
  // The old recovery file, segment configuration and state go last: a run that fails validation
  // never gets to these removals.
  if (Error err = RemoveRecoveryConfig()) return err;
  if (Error err = RemoveFileIfExists(GetVTSegmentConfigurationFile())) return err;
  return ClearStateDir();
}

}  // namespace

Error RemoveRecoveryConfig() {
  std::string path = GetRecoveryClusterConfigFileCopy();
  if (!Sys().PathExists(path)) return {};
  vtlog::Debug("Removing recovery cluster config file %s", path);
  return Sys().RemoveFile(path);
}

Error DoConfigureBackup(bool reconfigure, const std::string& config_file_path) {
  vtlog::Info(reconfigure ? "Reconfiguring the SAVR configuration files for backup" : "Configuring for backup");
  if (Error err = setup::ConfigureCluster(true)) return err;
  if (Error err = VerifyWalLevel()) return err;
  if (Error err = DoPgbackrestConfigure(reconfigure, config_file_path)) return err;
  vtlog::Info("Successfully created pgbackrest configuration files for backup at %s for the VTDB primary cluster",
              GetConfigDir());
  if (!reconfigure) return ConfigureArchivingAndStanzas();
  if (Error err = DoValidate()) return err;
  vtlog::Debug("Successfully validated the configurations and connection to the repository");
  return {};
}

}  // namespace savr
