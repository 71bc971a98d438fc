#pragma once
// The --output option of the reporting commands: the text report (default),
// one JSON document, or metrics in the Prometheus text format on standard
// output or, with --metrics-file, in a file.

#include "common/error.h"
#include "reporting/status_document.h"
#include "shell/cli/command.h"
#include "shell/cli/parsed_options.h"

namespace savr::commands {

// --output and --metrics-file.
void AddOutputOption(cli::Command& command);

// True for --output json or prometheus; the console lines meant for standard
// output then go to standard error, so that standard output carries the
// document or the metrics alone.
bool MachineOutputRequested(const cli::ParsedOptions& options);

// The output asked for; --metrics-file without --output prometheus is refused.
Result<reporting::ReportOutput> ReadOutputOption(const cli::ParsedOptions& options);

}  // namespace savr::commands
