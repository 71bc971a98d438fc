#include "cluster/executor.h"

#include <atomic>
#include <map>
#include <memory>

#include "cluster/host_batch.h"
#include "common/format.h"
#include "common/interrupt.h"

namespace savr::cluster {
namespace {

std::atomic<Executor*> g_executor{nullptr};

// A remote command without input of its own runs in its host's session.
bool RunsInHostSession(const ProcessRequest& request) {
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
    if (!RunsInHostSession(commands[i].Command)) {
      groups.push_back({i});
      continue;
    }
    auto [found, added] = group_of_destination.try_emplace({argv.begin(), argv.end() - 1}, groups.size());
    if (added) groups.emplace_back();
    groups[found->second].push_back(i);
  }
  return groups;
}

// What a command of a host's session gets when the session ended without its
// result.
Error SessionEndError(const ProcessRequest& session, const BatchFrameReader& reader, const ProcessOutcome& outcome,
                      bool stopped) {
  if (stopped) return ErrorUserInterrupt();
  if (!reader.StartFailure().empty()) {
    // Not the command's answer: none of the host's commands ran.
    return Error::New(Sprintf("unable to start the commands on host %s: %s", session.host, reader.StartFailure()),
                      ErrorKind::kHostSession);
  }
  // As each would have failed alone (an unreachable host: ssh's exit
  // status 255 and its message).
  return outcome.error ? outcome.error : Error::New("the ssh session ended without the command's result");
}

VTDBExecutor& OperatingSystemExecutor() {
  static VTDBExecutor os;
  return os;
}

}  // namespace

Executor& Exec() {
  Executor* executor = g_executor.load();
  return executor ? *executor : OperatingSystemExecutor();
}

void SetMaxProcessesPerHost(size_t max_per_host) { OperatingSystemExecutor().SetMaxPerHost(max_per_host); }

Executor* SetExecutor(Executor* executor) { return g_executor.exchange(executor); }

ProcessRequest LocalProcessRequest(const LocalCommand& command) {
  return {{"bash", "-c", command.Text}, command.Input, !command.OutputOnly};
}

LocalOutput VTDBExecutor::ExecuteLocal(const LocalCommand& command) {
  ProcessOutcome outcome = PosixProcessRunner().Run(LocalProcessRequest(command));
  return {std::move(outcome.stdout_text), std::move(outcome.error), std::move(outcome.stderr_text)};
}

RemoteOutput VTDBExecutor::ExecuteClusterCommand(ScopeBits scope, std::vector<ShellCommand>& commands) {
  // One ssh session per host carries all of that host's remote commands;
  // each command still finishes on its own as its result arrives.
  std::vector<std::vector<size_t>> groups = GroupBySession(commands);
  // One bound for the whole list, however the program's setting changes.
  const size_t max_per_host = max_per_host_.load();
  std::vector<ProcessRequest> requests;
  std::vector<std::unique_ptr<BatchFrameReader>> readers;  // none for a command run alone
  std::string nonce = NewBatchNonce();
  for (const std::vector<size_t>& group : groups) {
    if (!RunsInHostSession(commands[group[0]].Command)) {
      requests.push_back(commands[group[0]].Command);
      readers.emplace_back();
      continue;
    }
    std::vector<const ProcessRequest*> carried;
    for (size_t i : group) carried.push_back(&commands[i].Command);
    requests.push_back(HostBatchRequest(carried, max_per_host, nonce));
    auto reader = std::make_unique<BatchFrameReader>(nonce, group.size(), [&commands, &group](BatchedResult result) {
      commands[group[result.Index]].Finish(std::move(result.Stdout), std::move(result.Stderr), std::move(result.Error));
    });
    requests.back().on_stdout = [reader = reader.get()](std::string_view chunk) { reader->Feed(chunk); };
    readers.push_back(std::move(reader));
  }
  // An interrupt stops the round that runs when it comes: its processes are
  // ended (a host's session ends its commands with what they started). A
  // round started after it (the clean-up that follows) runs to its end.
  bool interrupted_before = ShutdownRequested().load();
  bool stopped = false;
  auto stop = [&] { return stopped = !interrupted_before && ShutdownRequested().load(); };
  PosixProcessRunner runner(max_per_host);
  runner.RunAll(
      requests,
      [&](size_t k, ProcessOutcome outcome) {
    if (!readers[k]) {
      Error error = stopped && outcome.error ? ErrorUserInterrupt() : std::move(outcome.error);
      commands[groups[k][0]].Finish(std::move(outcome.stdout_text), std::move(outcome.stderr_text), std::move(error));
      return;
    }
    Error error = SessionEndError(requests[k], *readers[k], outcome, stopped);
    for (size_t i : groups[k]) {
      if (!commands[i].Completed()) commands[i].Finish("", outcome.stderr_text, error);
    }
      },
      stop);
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
