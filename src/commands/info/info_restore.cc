#include "commands/info/info.h"
#include "commands/not_available.h"

namespace savr::commands::info {

Error DoInfoRestore(const cli::ParsedOptions& options) { return NotAvailableYet(options); }

}  // namespace savr::commands::info
