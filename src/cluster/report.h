#pragma once
// The uniform texts that report failed commands, with the host, port and
// content id of every instance concerned (from the current cluster).

#include <string>
#include <vector>

#include "cluster/shell_command.h"
#include "common/error.h"
#include "log/vtlog.h"

namespace savr::setup {

// A failure of a command run on the coordinator host ("coordinator", or
// "master" before major version 7).
std::string FormatLocalError(const std::string& message, const std::string& command_name, const std::string& output);
// A failed run on the cluster: one block per failed command, in order.
std::string FormatClusterErrorFromOutput(const std::string& message, const std::string& command_name,
                                         const cluster::RemoteOutput& output);
std::string FormatClusterErrorFromCommands(const std::string& message, const std::string& command_name,
                                           const std::vector<cluster::ShellCommand>& commands);
// The same, followed by a pointer to the engine's log files of that command.
std::string FormatPgbackrestClusterErrorFromOutput(const std::string& message, const std::string& command_name,
                                                   const cluster::RemoteOutput& output);
std::string FormatPgbackrestClusterErrorFromCommands(const std::string& message, const std::string& command_name,
                                                     const std::vector<cluster::ShellCommand>& commands);

// How a failed run on the cluster is logged: the report's summary and the
// command it names, whether the engine's log files are pointed to, and the
// level (VERBOSE, or INFO for a failure the user should see at once).
struct RunReport {
  std::string Message;
  std::string CommandName;
  bool EngineLogs = false;
  vtlog::Level Level = vtlog::kVerbose;
};

// Logs the report when a command of the run failed; true when one did.
bool LogFailedRun(const cluster::RemoteOutput& output, const RunReport& report);
// When a command of the run failed: logs the report and returns one error
// with the text `returned`; success otherwise.
Error ReportFailedRun(const cluster::RemoteOutput& output, const RunReport& report, const std::string& returned);

}  // namespace savr::setup
