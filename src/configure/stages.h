#pragma once
// The configure backup workflow and its stages, which its hidden
// subcommands and configure validate run alone.

#include <cstdint>
#include <map>
#include <string>

#include "common/error.h"

namespace savr {

// The whole of configure backup: the engine configuration files, then for a
// fresh configuration archiving, stanzas and a clean slate, and validation.
Error DoConfigureBackup(bool reconfigure, const std::string& config_file_path);
// Writes the engine configuration files of every instance; a fresh run
// needs an empty configuration directory, a reconfiguration a filled one.
Error DoPgbackrestConfigure(bool reconfigure, const std::string& config_file_path);
// One stanza per content id, then the repository checks and the history files.
Error DoPgbackrestStanza();
// The repository must not hold WAL of an instance's current timeline or later.
Error CheckConflictingTimelines();
// Content id -> timeline of the newest archived WAL file (none: nothing archived).
Result<std::map<int, uint32_t>> GetLatestArchivedTimelines();
Error CheckIfMirrorsHaveRepoAccess();
// Pushes every timeline history file of every primary to its stanza.
Error ArchiveTimelineHistoryFiles();
// The text ArchiveTimelineHistoryFiles runs for one instance.
std::string ArchiveHistoryFilesCommand(const std::string& vthome, const std::string& data_dir, int content);
// The engine's check of every instance.
Error DoValidate();
Error DoPgBackrestCheck();
// Forgets the recovery cluster configuration stored by configure restore.
Error RemoveRecoveryConfig();

}  // namespace savr
