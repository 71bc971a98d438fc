#include "cluster/executor.h"

#include <atomic>
#include <map>
#include <memory>

#include "cluster/host_batch.h"

namespace savr::cluster {
namespace {

std::atomic<Executor*> g_executor{nullptr};

// A remote command without input of its own can share its host's session.
bool CanShareSession(const ProcessRequest& request) {
  return request.argv.size() >= 2 && request.argv[0] == "ssh" && !request.input && !request.on_stdout;
}

// The commands of the list grouped by the process that runs them: the remote
// commands to one destination (the same ssh arguments before the text)
// together, every other command alone; in order of each group's first command.
std::vector<std::vector<size_t>> GroupBySession(const std::vector<ShellCommand>& commands) {
  std::vector<std::vector<size_t>> groups;
  std::map<std::vector<std::string>, size_t> group_of_destination;
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::vector<std::string>& argv = commands[i].Command.argv;
    if (!CanShareSession(commands[i].Command)) {
      groups.push_back({i});
      continue;
    }
    auto [found, added] = group_of_destination.try_emplace({argv.begin(), argv.end() - 1}, groups.size());
    if (added) groups.emplace_back();
    groups[found->second].push_back(i);
  }
  return groups;
}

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
  // One ssh session per host carries all of that host's commands; each
  // command still finishes on its own as its result arrives.
  std::vector<std::vector<size_t>> groups = GroupBySession(commands);
  std::vector<ProcessRequest> requests;
  std::vector<std::unique_ptr<BatchFrameReader>> readers;
  for (const std::vector<size_t>& group : groups) {
    if (group.size() == 1) {
      requests.push_back(commands[group[0]].Command);
      readers.emplace_back();
      continue;
    }
    std::vector<const ProcessRequest*> carried;
    for (size_t i : group) carried.push_back(&commands[i].Command);
    requests.push_back(HostBatchRequest(carried, max_per_host_));
    auto reader = std::make_unique<BatchFrameReader>(group.size(), [&commands, &group](BatchedResult result) {
      commands[group[result.Index]].Finish(std::move(result.Stdout), std::move(result.Stderr),
                                           std::move(result.Error));
    });
    requests.back().on_stdout = [reader = reader.get()](std::string_view chunk) { reader->Feed(chunk); };
    readers.push_back(std::move(reader));
  }
  runner_.RunAll(requests, [&](size_t k, ProcessOutcome outcome) {
    if (groups[k].size() == 1) {
      commands[groups[k][0]].Finish(std::move(outcome.stdout_text), std::move(outcome.stderr_text),
                                    std::move(outcome.error));
      return;
    }
    // The session ended before these commands' results: they fail as each
    // would have alone (an unreachable host: ssh's exit status 255 and its
    // message).
    Error error = outcome.error ? outcome.error : Error::New("the ssh session ended without the command's result");
    for (size_t i : groups[k]) {
      if (!commands[i].Completed()) commands[i].Finish("", outcome.stderr_text, error);
    }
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
