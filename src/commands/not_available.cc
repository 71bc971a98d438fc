/*
 * Builds an error that names the invoked command by its path.
 */
#include "commands/not_available.h"

#include "common/format.h"

namespace savr::commands {

Error NotAvailableYet(const cli::ParsedOptions& options) {
  return Error::New(Sprintf("%s is not available yet", options.CommandPath()));
}

}  // namespace savr::commands
