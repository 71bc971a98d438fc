#pragma once
// Runs shell commands: one on this host, or a whole list at once. The only
// way the program runs a command: the process-wide executor Exec() is the
// operating system's (processes started by a PosixProcessRunner) unless a
// test replaced it with SetExecutor.

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "cluster/shell_command.h"
#include "common/error.h"
#include "common/process.h"

namespace savr::cluster {

// A command run with bash on this host.
struct LocalCommand {
  std::string Text;                  // run as bash -c TEXT
  std::optional<std::string> Input;  // fed to standard input; none means /dev/null
  // Standard error is left out of Output (for commands whose output is data).
  bool OutputOnly = false;
};

struct LocalOutput {
  std::string Output;  // standard output and standard error together, unless OutputOnly
  savr::Error Error;
  std::string ErrorOutput = "";  // standard error, when OutputOnly kept it out of Output
};

class Executor {
 public:
  virtual ~Executor() = default;
  // bash -c TEXT on this host, waited for.
  LocalOutput ExecuteLocalCommand(const std::string& text) { return ExecuteLocal({text, std::nullopt, false}); }
  virtual LocalOutput ExecuteLocal(const LocalCommand& command) = 0;
  // Starts every command at once and waits for all. Each entry of `commands`
  // receives its results in place as its process ends (see ShellCommand);
  // the returned output holds a copy of the finished list.
  virtual RemoteOutput ExecuteClusterCommand(ScopeBits scope, std::vector<ShellCommand>& commands) = 0;
};

// The process that runs a local command: bash -c TEXT, standard error
// combined into standard output unless OutputOnly.
ProcessRequest LocalProcessRequest(const LocalCommand& command);

// The operating system's executor: starts the processes itself. The remote
// commands of one host in one list share one ssh session (see host_batch.h),
// which runs at most max_per_host of them at once on the host. A command with
// input of its own and a local command run as processes of their own (each
// leading a process group), at most max_per_host of one host at once. An
// interrupt (ShutdownRequested) that comes while a list runs stops it: every
// command still running is ended with what it started and fails with
// ErrorUserInterrupt.
class VTDBExecutor : public Executor {
 public:
  explicit VTDBExecutor(size_t max_per_host = kMaxProcessesPerHost) : max_per_host_(max_per_host) {}
  LocalOutput ExecuteLocal(const LocalCommand& command) override;
  RemoteOutput ExecuteClusterCommand(ScopeBits scope, std::vector<ShellCommand>& commands) override;
  // The bound of the lists that start from now on.
  void SetMaxPerHost(size_t max_per_host) { max_per_host_.store(max_per_host); }

 private:
  std::atomic<size_t> max_per_host_;
};

// The process-wide executor: the operating system's unless a test replaced it.
Executor& Exec();
// Replaces the executor (nullptr restores the operating system's); returns
// the previous replacement, or nullptr when it was the operating system's.
Executor* SetExecutor(Executor* executor);
// How many commands of one host the operating system's executor runs at once
// (--max-processes-per-host; kMaxProcessesPerHost until it is set).
void SetMaxProcessesPerHost(size_t max_per_host);

}  // namespace savr::cluster
