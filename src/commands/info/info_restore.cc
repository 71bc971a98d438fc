/*
 * Chooses the JSON or the text form of the restore information and prints it through Print.
 */
#include "commands/info/info.h"
#include "commands/output_option.h"
#include "reporting/restore_info.h"

namespace savr::commands::info {

Error DoInfoRestore(const cli::ParsedOptions& options) {
  return Print(JsonOutputRequested(options) ? reporting::RestoreInfoJson() : reporting::RestoreInfoReport());
}

}  // namespace savr::commands::info
