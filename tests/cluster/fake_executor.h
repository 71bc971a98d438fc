#pragma once
// An executor that records what it is asked to run and fails the commands
// a test names, without starting processes.

#include <functional>
#include <string>
#include <vector>

#include "cluster/executor.h"

namespace savr::testing {

class FakeExecutor : public cluster::Executor {
 public:
  std::vector<std::string> local_texts;
  std::vector<std::vector<cluster::ShellCommand>> runs;
  // Whether the command fails, given its index in the list.
  std::function<bool(const cluster::ShellCommand&, size_t index)> fails = [](const cluster::ShellCommand&, size_t) {
    return false;
  };
  savr::Error local_error;

  cluster::LocalOutput ExecuteLocalCommand(const std::string& text) override {
    local_texts.push_back(text);
    return {"local output", local_error};
  }

  cluster::RemoteOutput ExecuteClusterCommand(cluster::ScopeBits scope,
                                              std::vector<cluster::ShellCommand>& commands) override {
    cluster::RemoteOutput output;
    output.Scope = scope;
    for (size_t i = 0; i < commands.size(); ++i) {
      bool failed = fails(commands[i], i);
      commands[i].Finish("out " + std::to_string(i), failed ? "err " + std::to_string(i) : "",
                         failed ? savr::Error::New("exit status 1") : savr::Error());
      if (failed) {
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
