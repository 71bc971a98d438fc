#pragma once
// An executor that starts no process. It is the process-wide executor for
// as long as it lives (puts back the previous one on destruction, so fakes
// must end in the reverse order of their making), records every command it
// is given and answers each as the test says:
// - OnLocal / OnCommand, when set, answer every local / cluster command;
// - otherwise the most recently added rule (On) whose text occurs in the
//   command's shell text (the last argument of its process);
// - a command no rule matches fails with exit status 127, once any rule is
//   given; with none, every command succeeds with no output.

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cluster/executor.h"
#include "common/format.h"

namespace savr::testing {

class FakeExecutor : public cluster::Executor {
 public:
  // How one command ends.
  struct Answer {
    Answer(std::string out = "", savr::Error error = {}, std::string err = "")
        : Stdout(std::move(out)), Error(std::move(error)), Stderr(std::move(err)) {}
    std::string Stdout;
    savr::Error Error;
    std::string Stderr;
  };
  using Rule = std::function<Answer(const ProcessRequest& request)>;

  FakeExecutor() : previous_(cluster::SetExecutor(this)) {}
  ~FakeExecutor() override { cluster::SetExecutor(previous_); }
  FakeExecutor(const FakeExecutor&) = delete;
  FakeExecutor& operator=(const FakeExecutor&) = delete;

  static Answer Success(std::string stdout_text = "", std::string stderr_text = "") {
    return {std::move(stdout_text), {}, std::move(stderr_text)};
  }
  static Answer Failure(int status, std::string stdout_text = "", std::string stderr_text = "") {
    return {std::move(stdout_text), Error::New(Sprintf("exit status %d", status)), std::move(stderr_text)};
  }

  // Given the text of the local command.
  std::function<cluster::LocalOutput(const std::string& text)> OnLocal;
  // Given the command and its index in the list.
  std::function<Answer(const cluster::ShellCommand& command, size_t index)> OnCommand;

  void On(std::string text, Answer answer) {
    On(std::move(text), [answer](const ProcessRequest&) { return answer; });
  }
  void On(std::string text, Rule rule) {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.insert(rules_.begin(), {std::move(text), std::move(rule)});
  }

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
  // The process of every command, local or of a cluster run, in the order given.
  std::vector<ProcessRequest> Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Their shell texts.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const ProcessRequest& request : Requests()) texts.push_back(request.argv.back());
    return texts;
  }

  cluster::LocalOutput ExecuteLocal(const cluster::LocalCommand& command) override {
    ProcessRequest request = cluster::LocalProcessRequest(command);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      LocalCommands.push_back(command);
      requests_.push_back(request);
    }
    if (OnLocal) return OnLocal(command.Text);
    Answer answer = FromRules(request);
    // As the operating system's executor: standard error joins the output unless kept apart.
    if (command.OutputOnly) return {answer.Stdout, answer.Error, answer.Stderr};
    return {answer.Stdout + answer.Stderr, answer.Error};
  }

  cluster::RemoteOutput ExecuteClusterCommand(cluster::ScopeBits scope,
                                              std::vector<cluster::ShellCommand>& commands) override {
    cluster::RemoteOutput output;
    output.Scope = scope;
    for (size_t i = 0; i < commands.size(); ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(commands[i].Command);
      }
      Answer answer = OnCommand ? OnCommand(commands[i], i) : FromRules(commands[i].Command);
      commands[i].Finish(answer.Stdout, answer.Stderr, answer.Error);
      if (answer.Error) {
        ++output.NumErrors;
        output.FailedCommands.push_back(i);
      }
    }
    output.Commands = commands;
    std::lock_guard<std::mutex> lock(mutex_);
    Runs.push_back(commands);
    return output;
  }

 private:
  Answer FromRules(const ProcessRequest& request) const {
    Rule rule;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (rules_.empty()) return {};
      for (const auto& [text, answer] : rules_) {
        if (request.argv.back().find(text) != std::string::npos) {
          rule = answer;
          break;
        }
      }
    }
    if (!rule) return Failure(127, "", "no rule for: " + request.argv.back());
    return rule(request);
  }

  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Rule>> rules_;
  std::vector<ProcessRequest> requests_;
  cluster::Executor* previous_;
};

// The operating system's executor for as long as it lives, in place of any fake.
class RealExecutor {
 public:
  RealExecutor() : previous_(cluster::SetExecutor(nullptr)) {}
  ~RealExecutor() { cluster::SetExecutor(previous_); }
  RealExecutor(const RealExecutor&) = delete;
  RealExecutor& operator=(const RealExecutor&) = delete;

 private:
  cluster::Executor* previous_;
};

}  // namespace savr::testing
