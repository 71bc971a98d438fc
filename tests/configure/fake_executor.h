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
  // The error of one command of a cluster run (none: success).
  std::function<Error(const cluster::ShellCommand& command)> on_cluster_command;

  cluster::LocalOutput ExecuteLocalCommand(const std::string& text) override {
    local_commands.push_back(text);
    return on_local ? on_local(text) : cluster::LocalOutput{};
  }

  cluster::RemoteOutput ExecuteClusterCommand(cluster::ScopeBits scope,
                                              std::vector<cluster::ShellCommand>& commands) override {
    cluster::RemoteOutput output;
    output.Scope = scope;
    for (size_t i = 0; i < commands.size(); ++i) {
      Error err = on_cluster_command ? on_cluster_command(commands[i]) : Error();
      commands[i].Finish("", err ? "failed" : "", err);
      if (err) {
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
