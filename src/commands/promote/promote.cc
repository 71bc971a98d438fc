/*
 * Answers a promote request with the error that NotAvailableYet builds.
 */
#include "commands/promote/promote.h"

#include "commands/not_available.h"

namespace savr::commands::promote {

Error DoPromote(const cli::ParsedOptions& options) { return NotAvailableYet(options); }

}  // namespace savr::commands::promote
