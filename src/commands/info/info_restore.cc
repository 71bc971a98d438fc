#include <cstdio>

#include "commands/info/info.h"
#include "reporting/restore_info.h"

namespace savr::commands::info {

Error DoInfoRestore(const cli::ParsedOptions&) {
  Result<std::string> report = reporting::RestoreInfoReport();
  if (!report.ok()) return report.error();
  std::fwrite(report->data(), 1, report->size(), stdout);
  std::fflush(stdout);
  return {};
}

}  // namespace savr::commands::info
