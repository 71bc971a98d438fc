/*
 * Ends the create-restore-point operation with the error that NotAvailableYet returns, whatever
 * options were given.
 */
#include "commands/create_restore_point/create_restore_point.h"

#include "commands/not_available.h"

namespace savr::commands::create_restore_point {

Error DoCreateRestorePoint(const cli::ParsedOptions& options) { return NotAvailableYet(options); }

}  // namespace savr::commands::create_restore_point
