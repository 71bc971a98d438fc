#pragma once
// WAL archiving for the whole primary cluster: every instance archives its
// WAL with the engine's archive-push into its own stanza.

#include <map>
#include <string>

#include "common/error.h"

namespace savr {

// The whole setup: archive command, archive_mode on, old WAL marked as
// archived, cluster restarted.
Error DoVTDBGucs();
// Fails when the cluster's wal_level is "minimal".
Error VerifyWalLevel();
// Makes an active archiving setup report every WAL file as archived without
// copying it, until DoVTDBGucs installs the real command.
Error ResetArchiveCommand();
// The settings command that installs the archive command.
std::string GenerateArchiveCommand();
// Marks the WAL files older than each instance's current one as archived.
Error CreateDoneFiles();
// Content id -> the last 16 characters of the instance's current WAL file name.
Result<std::map<int, std::string>> GetCurrentWalLocations();

// The text run on one instance by CreateDoneFiles.
std::string DoneFilesCommand(const std::string& wal_dir, const std::string& location);

}  // namespace savr
