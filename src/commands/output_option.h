#pragma once
// The --output option of the reporting commands: the text report (default)
// or one JSON document on standard output.

#include "shell/cli/command.h"
#include "shell/cli/parsed_options.h"

namespace savr::commands {

void AddOutputOption(cli::Command& command);

// True for --output json; the console lines meant for standard output then
// go to standard error, so that standard output carries the document alone.
bool JsonOutputRequested(const cli::ParsedOptions& options);

}  // namespace savr::commands
