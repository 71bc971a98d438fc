/*
 * Answers both read replica operations with the error from NotAvailableYet, which carries the path
 * of the invoked command.
 */
#include "commands/read_replica/read_replica.h"

#include "commands/not_available.h"

namespace savr::commands::read_replica {

Error DoEnableReadReplica(const cli::ParsedOptions& options) { return NotAvailableYet(options); }
Error DoDisableReadReplica(const cli::ParsedOptions& options) { return NotAvailableYet(options); }

}  // namespace savr::commands::read_replica
