/*
 * Ends the stanza step with the error that NotAvailableYet returns.
 */
#include "commands/configure/operations.h"

#include "commands/not_available.h"

namespace savr::commands::configure {

Error DoPgbackrestStanza(const cli::ParsedOptions& options) { return NotAvailableYet(options); }

}  // namespace savr::commands::configure
