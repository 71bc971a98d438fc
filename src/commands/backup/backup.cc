#include "commands/backup/backup.h"

#include "commands/not_available.h"

namespace savr::commands::backup {

Error DoBackup(const std::string&, const cli::ParsedOptions& options) { return NotAvailableYet(options); }

// Nothing is left behind while backups are not available.
void Cleanup() {}

}  // namespace savr::commands::backup
