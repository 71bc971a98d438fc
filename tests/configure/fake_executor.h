#pragma once
// An executor that runs nothing: it records every command and answers with
// what the test says.

#include <functional>
#include <string>
#include <vector>

#include "cluster/executor.h"

namespace savr::testing {

class FakeExecutor : public cluster::Executor {
 public:
  std::vector<std::string> local_commands;
  std::function<cluster::LocalOutput(const std::string& text)> on_local;
  std::vector<cluster::ShellCommand> cluster_commands;
  // What one command of a cluster run printed and how it ended.
  struct Outcome {
    std::string Stdout;
    savr::Error Error;
  };
  std::function<Outcome(const cluster::ShellCommand& command)> on_cluster_command;

  cluster::LocalOutput ExecuteLocalCommand(const std::string& text) override {
    local_commands.push_back(text);
    return on_local ? on_local(text) : cluster::LocalOutput{};
  }

  cluster::RemoteOutput ExecuteClusterCommand(cluster::ScopeBits scope,
                                              std::vector<cluster::ShellCommand>& commands) override {
    cluster::RemoteOutput output;
    output.Scope = scope;
    for (size_t i = 0; i < commands.size(); ++i) {
      Outcome result = on_cluster_command ? on_cluster_command(commands[i]) : Outcome{};
      commands[i].Finish(result.Stdout, result.Error ? "failed" : "", result.Error);
      if (result.Error) {
        ++output.NumErrors;
        output.FailedCommands.push_back(i);
      }
      cluster_commands.push_back(commands[i]);
    }
    output.Commands = commands;
    return output;
  }
};

}  // namespace savr::testing
