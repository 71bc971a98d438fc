/*
 * Forwards to the GUC configuration and ignores the parsed options.
 */
#include "commands/configure/operations.h"
#include "configure/vtdb_gucs.h"

namespace savr::commands::configure {

// The savr:: prefix is needed: unqualified, the name would find this function, which takes an
// argument.
Error DoVTDBGucs(const cli::ParsedOptions&) { return savr::DoVTDBGucs(); }

}  // namespace savr::commands::configure
