#include "commands/expire/expire.h"
#include "commands/not_available.h"

namespace savr::commands::expire {

Error DoExpireBackup(const cli::ParsedOptions& options) { return NotAvailableYet(options); }

}  // namespace savr::commands::expire
