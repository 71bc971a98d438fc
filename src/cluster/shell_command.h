#pragma once
// One shell command per instance or host, and the results of running a list
// of them at once.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/process.h"

namespace savr::cluster {

// Which instances a command list covers and where it runs, combined with OR.
using ScopeBits = uint8_t;
// One command per segment content id, each on the host of its primary.
inline constexpr ScopeBits ScopeOnSegments = 0;
// Also the coordinator (content -1).
inline constexpr ScopeBits ScopeIncludeCoordinator = 2;
// Every command with bash on the coordinator host instead of over ssh.
inline constexpr ScopeBits ScopeOnLocal = 4;

// Content of a command generated per host.
inline constexpr int kPerHostContent = -2;

// One command and, once it has run, its results. While a run is going on,
// another thread may poll Completed(); once it is true the results
// (Stdout, Stderr, Error) are complete and no longer change. Before that, only
// the thread running the command touches them.
class ShellCommand {
 public:
  ScopeBits Scope = 0;
  int Content = 0;
  std::string Host;  // for commands generated per host; empty otherwise
  ProcessRequest Command;
  std::string CommandString;  // the arguments joined by blanks, for messages

  std::string Stdout;
  std::string Stderr;
  savr::Error Error;  // none for exit status 0

  ShellCommand() = default;
  ShellCommand(const ShellCommand& other);
  ShellCommand& operator=(const ShellCommand& other);

  // True once the process has finished, whatever its outcome.
  bool Completed() const { return completed_.load(std::memory_order_acquire); }
  // True once it has finished with an error.
  bool Failed() const { return Completed() && Error; }
  // Stores the results, then marks the command completed (in that order).
  void Finish(std::string stdout_text, std::string stderr_text, savr::Error error);

 private:
  std::atomic<bool> completed_{false};
};

// The first argument is the program, run with the others.
ShellCommand NewShellCommand(ScopeBits scope, int content, const std::string& host,
                             const std::vector<std::string>& args);

// Local: bash -c TEXT. Remote: ssh -o StrictHostKeyChecking=no USER@HOST TEXT.
std::vector<std::string> ConstructSSHCommand(bool local, const std::string& host, const std::string& text);

struct RemoteOutput {
  ScopeBits Scope = 0;
  int NumErrors = 0;
  std::vector<ShellCommand> Commands;  // generation order
  std::vector<size_t> FailedCommands;  // indices into Commands, generation order

  const ShellCommand& FailedCommand(size_t k) const { return Commands[FailedCommands[k]]; }
};

}  // namespace savr::cluster
