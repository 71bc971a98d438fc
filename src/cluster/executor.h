#pragma once
// Runs shell commands: one locally, or a whole list at once.

#include <string>
#include <vector>

#include "cluster/shell_command.h"
#include "common/error.h"

namespace savr::cluster {

struct LocalOutput {
  std::string Output;  // standard output and standard error together
  savr::Error Error;
};

class Executor {
 public:
  virtual ~Executor() = default;
  // bash -c TEXT on this host, waited for.
  virtual LocalOutput ExecuteLocalCommand(const std::string& text) = 0;
  // Starts every command at once and waits for all. Each entry of `commands`
  // receives its results in place as its process ends (see ShellCommand);
  // the returned output holds a copy of the finished list.
  virtual RemoteOutput ExecuteClusterCommand(ScopeBits scope, std::vector<ShellCommand>& commands) = 0;
};

// Runs through savr::Processes().
class VTDBExecutor : public Executor {
 public:
  LocalOutput ExecuteLocalCommand(const std::string& text) override;
  RemoteOutput ExecuteClusterCommand(ScopeBits scope, std::vector<ShellCommand>& commands) override;
};

}  // namespace savr::cluster
