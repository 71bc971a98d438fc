#pragma once
// Runs shell commands: one on this host, or a whole list at once. The only
// way the program runs a command; the executor runs them through
// savr::Processes(), and tests give the cluster a fake one.

#include <optional>
#include <string>
#include <vector>

#include "cluster/shell_command.h"
#include "common/error.h"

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

// Runs through savr::Processes().
class VTDBExecutor : public Executor {
 public:
  LocalOutput ExecuteLocal(const LocalCommand& command) override;
  RemoteOutput ExecuteClusterCommand(ScopeBits scope, std::vector<ShellCommand>& commands) override;
};

}  // namespace savr::cluster
