#include "commands/output_option.h"

#include "log/vtlog.h"

namespace savr::commands {

void AddOutputOption(cli::Command& command) {
  command.AddEnum("output", "output", {{"text"}, {"json"}},
                  "Specifies the output format: text (default) or json. With json one JSON\n    document is printed "
                  "on standard output and log messages go to standard\n    error.");
}

bool JsonOutputRequested(const cli::ParsedOptions& options) {
  if (options.GetString("output") != "json") return false;
  vtlog::KeepConsoleOffStandardOutput();
  return true;
}

}  // namespace savr::commands
