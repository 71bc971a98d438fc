/*
 * Builds the texts for failed commands and logs them. The cluster variants first reduce their
 * input, a run's output or a plain command list, to pointers to the failed commands, and
 * ClusterReport turns these into a heading and one block each. The pgBackRest variants add a line
 * naming the log files. Hosts, ports and the version come from the current cluster state, which
 * must be set up beforehand.
 */
#include "cluster/report.h"

#include "cluster/current.h"
#include "common/format.h"
#include "home/directories.h"

namespace savr::setup {
namespace {

constexpr char kLocalErrMsgFormat[] = "\nhost: %s | port: %d | contentId: -1\n%s\n";
// Filled with host, port and content id, then the error and stderr on one line and stdout on the
// next.
constexpr char kSegErrMsgFormat[] = "\nhost: %s | port: %d | contentId: %d\n%s; %s\n%s\n";
// Only the directory and the command name are filled in; <contentId> is printed as it stands, for
// the reader to replace with the ids listed above it.
constexpr char kPgBackrestLogFileError[] =
    "Please refer to %s/vtdb-seg<contentId>-%s.log files on the corresponding host(s) for details.\n";

std::string ClusterReport(const std::string& message, const std::string& command_name,
                          const std::vector<const cluster::ShellCommand*>& failed) {
  // Host and port are looked up by content id when the report is made, so the current cluster must
  // still be the one the commands ran on.
  const cluster::Cluster& current = VTDBCluster();
  std::string text = Sprintf("Error occurred while running command \"%s\" on the cluster: %s\n", command_name, message);
  for (const cluster::ShellCommand* command : failed) {
    text += Sprintf(kSegErrMsgFormat, current.GetHostForContent(command->Content),
                    current.GetPortForContent(command->Content), command->Content, command->Error.Message(),
                    command->Stderr, command->Stdout);
  }
  // The text already ends in a newline, so this one leaves a blank line after the report.
  return text + "\n";
}

// Follows the index list kept by the run. The pointers refer into the output, which must outlive
// them.
std::vector<const cluster::ShellCommand*> FailedOf(const cluster::RemoteOutput& output) {
  std::vector<const cluster::ShellCommand*> failed;
  for (size_t k = 0; k < output.FailedCommands.size(); ++k) failed.push_back(&output.FailedCommand(k));
  return failed;
}

// A plain list has no index of failures, so they are picked by their Error. It is read without
// asking Completed(), so the commands must have finished.
std::vector<const cluster::ShellCommand*> FailedOf(const std::vector<cluster::ShellCommand>& commands) {
  std::vector<const cluster::ShellCommand*> failed;
  for (const cluster::ShellCommand& command : commands) {
    if (command.Error) failed.push_back(&command);
  }
  return failed;
}

std::string WithEngineLogs(const std::string& report, const std::string& command_name) {
  return Sprintf("%s\n%s", report, Sprintf(kPgBackrestLogFileError, GetLogsDir(), command_name));
}

}  // namespace

std::string FormatLocalError(const std::string& message, const std::string& command_name, const std::string& output) {
  const cluster::Cluster& current = VTDBCluster();
  // A 6.x version gives "master", 7.0.0 and later "coordinator".
  const char* host_word = VTDBVersion().AtLeast("7") ? "coordinator" : "master";
  // Content -1 is the coordinator, whose host and port head the command's output.
  return Sprintf("Error occurred while running command \"%s\" on the %s host: %s\n", command_name, host_word, message) +
         Sprintf(kLocalErrMsgFormat, current.GetHostForContent(-1), current.GetPortForContent(-1), output) + "\n";
}

std::string FormatClusterErrorFromOutput(const std::string& message, const std::string& command_name,
                                         const cluster::RemoteOutput& output) {
  return ClusterReport(message, command_name, FailedOf(output));
}

std::string FormatClusterErrorFromCommands(const std::string& message, const std::string& command_name,
                                           const std::vector<cluster::ShellCommand>& commands) {
  return ClusterReport(message, command_name, FailedOf(commands));
}

std::string FormatPgbackrestClusterErrorFromOutput(const std::string& message, const std::string& command_name,
                                                   const cluster::RemoteOutput& output) {
  return WithEngineLogs(FormatClusterErrorFromOutput(message, command_name, output), command_name);
}

std::string FormatPgbackrestClusterErrorFromCommands(const std::string& message, const std::string& command_name,
                                                     const std::vector<cluster::ShellCommand>& commands) {
  return WithEngineLogs(FormatClusterErrorFromCommands(message, command_name, commands), command_name);
}

bool LogFailedRun(const cluster::RemoteOutput& output, const RunReport& report) {
  // The count decides alone, and no text is built for a run without errors.
  if (output.NumErrors == 0) return false;
  std::string text = report.EngineLogs
                         ? FormatPgbackrestClusterErrorFromOutput(report.Message, report.CommandName, output)
                         : FormatClusterErrorFromOutput(report.Message, report.CommandName, output);
  // Only kInfo is told apart; every other level is logged as verbose.
  if (report.Level == vtlog::kInfo) {
    vtlog::Info(text);
  } else {
    vtlog::Verbose(text);
  }
  return true;
}

// The full report goes to the log, while the caller gets only the text in returned. An empty Error
// means that no command failed.
Error ReportFailedRun(const cluster::RemoteOutput& output, const RunReport& report, const std::string& returned) {
  if (!LogFailedRun(output, report)) return {};
  return Error::New(returned);
}

}  // namespace savr::setup
