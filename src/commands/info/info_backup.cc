#include "commands/info/info.h"
#include "commands/not_available.h"

namespace savr::commands::info {

Error DoInfoBackup(const cli::ParsedOptions& options) { return NotAvailableYet(options); }

// Nothing is left running while info backup is not available.
void Cleanup() {}

}  // namespace savr::commands::info
