#pragma once
// An executor that starts no process: it records every command it is given
// and answers each as the test says (by default: success and no output).

#include <functional>
#include <string>
#include <vector>

#include "cluster/executor.h"

namespace savr::testing {

class FakeExecutor : public cluster::Executor {
 public:
  // How one command of a cluster run ends.
  struct Answer {
    std::string Stdout;
    savr::Error Error;
    std::string Stderr;
  };

  std::function<cluster::LocalOutput(const std::string& text)> on_local;
  // Given the command and its index in the list.
  std::function<Answer(const cluster::ShellCommand& command, size_t index)> on_command;

  std::vector<std::string> local_texts;
  // Each cluster run's list as it finished.
  std::vector<std::vector<cluster::ShellCommand>> runs;

  // The commands of every cluster run, in order.
  std::vector<cluster::ShellCommand> ClusterCommands() const {
    std::vector<cluster::ShellCommand> all;
    for (const std::vector<cluster::ShellCommand>& run : runs) all.insert(all.end(), run.begin(), run.end());
    return all;
  }

  cluster::LocalOutput ExecuteLocalCommand(const std::string& text) override {
    local_texts.push_back(text);
    return on_local ? on_local(text) : cluster::LocalOutput{};
  }

  cluster::RemoteOutput ExecuteClusterCommand(cluster::ScopeBits scope,
                                              std::vector<cluster::ShellCommand>& commands) override {
    cluster::RemoteOutput output;
    output.Scope = scope;
    for (size_t i = 0; i < commands.size(); ++i) {
      Answer answer = on_command ? on_command(commands[i], i) : Answer{};
      commands[i].Finish(answer.Stdout, answer.Stderr, answer.Error);
      if (answer.Error) {
        ++output.NumErrors;
        output.FailedCommands.push_back(i);
      }
    }
    output.Commands = commands;
    runs.push_back(commands);
    return output;
  }
};

}  // namespace savr::testing
