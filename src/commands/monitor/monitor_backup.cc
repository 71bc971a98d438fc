#include "commands/monitor/monitor.h"
#include "commands/not_available.h"

namespace savr::commands::monitor {

Error DoBackupMonitor(const cli::ParsedOptions& options) { return NotAvailableYet(options); }

}  // namespace savr::commands::monitor
