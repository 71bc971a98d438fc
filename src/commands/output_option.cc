/*
 * Registers the output flags and turns their parsed values into a ReportOutput. Reading them has a
 * side effect: a machine format moves the console lines off standard output, so commands have to
 * read this option before they log anything.
 */
#include "commands/output_option.h"

#include "log/vtlog.h"

namespace savr::commands {

void AddOutputOption(cli::Command& command) {
  command.AddEnum("output", "output", {{"text"}, {"json"}, {"prometheus"}},
                  "Specifies the output format: text (default), json or prometheus. With\n    json one JSON document, "
                  "with prometheus metrics in the Prometheus text\n    format are printed on standard output, and log "
                  "messages go to standard\n    error.");
  command.AddString("metrics-file",
                    "With --output prometheus, write the metrics to this `file` instead of\n    standard output, "
                    "replaced in one piece, for node_exporter's textfile\n    collector (which reads files ending in "
                    ".prom).");
}

bool MachineOutputRequested(const cli::ParsedOptions& options) {
  // Text output returns here, before the console is redirected.
  if (options.GetString("output") != "json" && options.GetString("output") != "prometheus") return false;
  vtlog::KeepConsoleOffStandardOutput();
  return true;
}

Result<reporting::ReportOutput> ReadOutputOption(const cli::ParsedOptions& options) {
  reporting::ReportOutput output;
  if (MachineOutputRequested(options)) {
    // Only json and prometheus get this far, so a two-way choice is enough. For text, Kind keeps
    // the default of ReportOutput.
    output.Kind =
        options.GetString("output") == "json" ? reporting::OutputKind::kJson : reporting::OutputKind::kPrometheus;
  }
  output.MetricsFile = options.GetString("metrics-file");
  // An empty name counts as not given. For example, --output json with --metrics-file m.prom is
  // refused, while the same file with prometheus passes.
  if (!output.MetricsFile.empty() && output.Kind != reporting::OutputKind::kPrometheus) {
    return Error::New("metrics-file flag can only be used with output prometheus");
  }
  return output;
}

}  // namespace savr::commands
