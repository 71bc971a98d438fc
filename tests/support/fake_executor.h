#pragma once
// An executor that starts no process: it records every command it is given
// and answers each as the test says (by default: success and no output).

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cluster/executor.h"

namespace savr::testing {

class FakeExecutor : public cluster::Executor {
 public:
  // How one command of a cluster run ends.
  struct Answer {
    Answer(std::string out = "", savr::Error error = {}, std::string err = "")
        : Stdout(std::move(out)), Error(std::move(error)), Stderr(std::move(err)) {}
    std::string Stdout;
    savr::Error Error;
    std::string Stderr;
  };

  // Given the text of the local command.
  std::function<cluster::LocalOutput(const std::string& text)> OnLocal;
  // Given the command and its index in the list.
  std::function<Answer(const cluster::ShellCommand& command, size_t index)> OnCommand;

  std::vector<cluster::LocalCommand> LocalCommands;
  // Each cluster run's list as it finished.
  std::vector<std::vector<cluster::ShellCommand>> Runs;

  // The texts of the local commands, in order.
  std::vector<std::string> LocalTexts() const {
    std::vector<std::string> texts;
    for (const cluster::LocalCommand& command : LocalCommands) texts.push_back(command.Text);
    return texts;
  }
  // The commands of every cluster run, in order.
  std::vector<cluster::ShellCommand> ClusterCommands() const {
    std::vector<cluster::ShellCommand> all;
    for (const std::vector<cluster::ShellCommand>& run : Runs) all.insert(all.end(), run.begin(), run.end());
    return all;
  }

  cluster::LocalOutput ExecuteLocal(const cluster::LocalCommand& command) override {
    LocalCommands.push_back(command);
    return OnLocal ? OnLocal(command.Text) : cluster::LocalOutput{};
  }

  cluster::RemoteOutput ExecuteClusterCommand(cluster::ScopeBits scope,
                                              std::vector<cluster::ShellCommand>& commands) override {
    cluster::RemoteOutput output;
    output.Scope = scope;
    for (size_t i = 0; i < commands.size(); ++i) {
      Answer answer = OnCommand ? OnCommand(commands[i], i) : Answer{};
      commands[i].Finish(answer.Stdout, answer.Stderr, answer.Error);
      if (answer.Error) {
        ++output.NumErrors;
        output.FailedCommands.push_back(i);
      }
    }
    output.Commands = commands;
    Runs.push_back(commands);
    return output;
  }
};

}  // namespace savr::testing
