/*
 * Creates commands, records their results and builds the argument lists that run a text locally or
 * over ssh. A command is filled by NewShellCommand, and Finish later stores its outcome and marks
 * it completed for threads that poll it.
 */
#include "cluster/shell_command.h"

#include "common/format.h"
#include "common/system.h"
#include "log/vtlog.h"

namespace savr::cluster {

// Written by hand because an atomic member can't be copied. A new field must be added both here
// and in the assignment below.
ShellCommand::ShellCommand(const ShellCommand& other)
    : Scope(other.Scope),
      Content(other.Content),
      Host(other.Host),
      Command(other.Command),
      CommandString(other.CommandString),
      Stdout(other.Stdout),
      Stderr(other.Stderr),
      Error(other.Error),
      completed_(other.Completed()) {}

ShellCommand& ShellCommand::operator=(const ShellCommand& other) {
  Scope = other.Scope;
  Content = other.Content;
  Host = other.Host;
  Command = other.Command;
  CommandString = other.CommandString;
  Stdout = other.Stdout;
  Stderr = other.Stderr;
  Error = other.Error;
  completed_.store(other.Completed(), std::memory_order_release);
  return *this;
}

void ShellCommand::Finish(std::string stdout_text, std::string stderr_text, savr::Error error) {
  Stdout = std::move(stdout_text);
  Stderr = std::move(stderr_text);
  Error = std::move(error);
  // The release store pairs with the acquire load in Completed(), so a thread that sees true also
  // sees the results stored above. Setting it earlier would expose half-written texts.
  completed_.store(true, std::memory_order_release);
}

ShellCommand NewShellCommand(ScopeBits scope, int content, const std::string& host,
                             const std::vector<std::string>& args) {
  ShellCommand command;
  command.Scope = scope;
  command.Content = content;
  command.Host = host;
  command.Command.argv = args;
  for (size_t i = 0; i < args.size(); ++i) {
    // The joined text has no quoting, so it can't be split back into the arguments; argv keeps
    // them exact.
    if (i > 0) command.CommandString += ' ';
    command.CommandString += args[i];
  }
  return command;
}

std::vector<std::string> ConstructSSHCommand(bool local, const std::string& host, const std::string& text) {
  if (local) return {"bash", "-c", text};
  Result<UserAccount> user = Sys().CurrentUser();
  if (!user.ok()) vtlog::Fatal(user.error(), "unable to determine the current user");
  // An unknown host key would otherwise make ssh ask for confirmation. The text is a single
  // argument, interpreted by the shell on the remote host.
  return {"ssh", "-o", "StrictHostKeyChecking=no", Sprintf("%s@%s", user->name, host), text};
}

}  // namespace savr::cluster
