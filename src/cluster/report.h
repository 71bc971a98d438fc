#pragma once
// The uniform texts that report failed commands, with the host, port and
// content id of every instance concerned (from the current cluster).

#include <string>
#include <vector>

#include "cluster/shell_command.h"

namespace savr::setup {

// A failure of a command run on the coordinator host ("coordinator", or
// "master" before major version 7).
std::string FormatLocalError(const std::string& message, const std::string& command_name,
                             const std::string& output);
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

}  // namespace savr::setup
