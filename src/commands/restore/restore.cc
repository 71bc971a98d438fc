#include "commands/restore/restore.h"

#include "commands/not_available.h"

namespace savr::commands::restore {

Error DoRestore(const std::string&, const cli::ParsedOptions& options) { return NotAvailableYet(options); }

// Nothing is left behind while restores are not available.
void Cleanup() {}

}  // namespace savr::commands::restore
