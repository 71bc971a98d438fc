#pragma once
// Errors of failed engine runs that say what the engine said and which
// repository it was working on: a bare "exit status N" tells the user nothing.

#include <string>
#include <vector>

#include "cluster/report.h"
#include "cluster/shell_command.h"
#include "common/error.h"

namespace savr::pgbackrest {

// The engine's own words in a failed run's output: its first "ERROR: ["
// entry with the indented lines that continue it, as one line; else the
// output's last non-empty line (a shell or ssh failure, or a failure the
// Vantari build reports in its own words) with the lines of its entry from
// the head on (hints and cause lines continue an entry), unless that entry
// is a warning or progress line; empty for an empty output.
std::string EngineMessage(const std::string& output);

// The repository of the coordinator's engine configuration file, as its
// type and location (never a credential), e.g. "s3 bucket b at host:9443,
// path /repo"; empty when the file cannot be read.
std::string RepositoryDescription();

// The message followed by " (repository: <description>)" when there is one.
std::string NamingRepository(const std::string& message);

// "<failure>: <engine message> (repository: <description>)", the parts
// present; the failure stays attached as the cause.
Error EngineError(const Error& failure, const std::string& output);

// "<summary>: content <c>: <EngineError of c>" for the first failed
// command; the summary alone when none failed.
Error EngineClusterError(const std::string& summary, const std::vector<cluster::ShellCommand>& commands);

// When an engine command of the run failed: logs the report and returns the
// EngineClusterError of the run under `summary`; success otherwise.
Error ReportFailedEngineRun(const cluster::RemoteOutput& output, const setup::RunReport& report,
                            const std::string& summary);

}  // namespace savr::pgbackrest
