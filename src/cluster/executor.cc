#include "cluster/executor.h"

#include "common/process.h"

namespace savr::cluster {

LocalOutput VTDBExecutor::ExecuteLocal(const LocalCommand& command) {
  ProcessRequest request{{"bash", "-c", command.Text}, command.Input, !command.OutputOnly};
  ProcessOutcome outcome = Processes().Run(request);
  return {std::move(outcome.stdout_text), std::move(outcome.error), std::move(outcome.stderr_text)};
}

RemoteOutput VTDBExecutor::ExecuteClusterCommand(ScopeBits scope, std::vector<ShellCommand>& commands) {
  std::vector<ProcessRequest> requests;
  requests.reserve(commands.size());
  for (const ShellCommand& command : commands) requests.push_back(command.Command);
  Processes().RunAll(requests, [&commands](size_t index, ProcessOutcome outcome) {
    commands[index].Finish(std::move(outcome.stdout_text), std::move(outcome.stderr_text),
                           std::move(outcome.error));
  });
  RemoteOutput output;
  output.Scope = scope;
  output.Commands = commands;
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].Error) {
      ++output.NumErrors;
      output.FailedCommands.push_back(i);
    }
  }
  return output;
}

}  // namespace savr::cluster
