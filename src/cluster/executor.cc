#include "cluster/executor.h"

#include <atomic>

namespace savr::cluster {
namespace {

std::atomic<Executor*> g_executor{nullptr};

}  // namespace

Executor& Exec() {
  static VTDBExecutor os;
  Executor* executor = g_executor.load();
  return executor ? *executor : os;
}

Executor* SetExecutor(Executor* executor) { return g_executor.exchange(executor); }

ProcessRequest LocalProcessRequest(const LocalCommand& command) {
  return {{"bash", "-c", command.Text}, command.Input, !command.OutputOnly};
}

LocalOutput VTDBExecutor::ExecuteLocal(const LocalCommand& command) {
  ProcessOutcome outcome = runner_.Run(LocalProcessRequest(command));
  return {std::move(outcome.stdout_text), std::move(outcome.error), std::move(outcome.stderr_text)};
}

RemoteOutput VTDBExecutor::ExecuteClusterCommand(ScopeBits scope, std::vector<ShellCommand>& commands) {
  std::vector<ProcessRequest> requests;
  requests.reserve(commands.size());
  for (const ShellCommand& command : commands) requests.push_back(command.Command);
  runner_.RunAll(requests, [&commands](size_t index, ProcessOutcome outcome) {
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
