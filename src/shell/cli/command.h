#pragma once
// Hand-written rather than a library: none reproduces the exact help layout, option group
// messages and error texts this program prints without being fought at every step.
// A node of the command tree: its texts, options, option groups, subcommands
// and the steps the executor runs for it.

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "shell/cli/option.h"
#include "shell/cli/parsed_options.h"

namespace savr::cli {

class Command;

// What a command's steps see of one command line.
struct Invocation {
  Command& command;
  std::vector<std::string> args;  // positional arguments
  ParsedOptions options;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

// A pre-run step's error is a command-line error (status 2).
using PreRunStep = std::function<Error(Invocation&)>;
// A run step returns the exit status, or an error that the executor prints
// as a command-line error (status 2).
using RunStep = std::function<Result<int>(Invocation&)>;

class Command {
 public:
  // use: the name, optionally followed by an argument synopsis ("help [command]").
  Command(std::string use, std::string short_text);

  Command& AddCommand(std::string use, std::string short_text);
  Command& AddCommand(std::unique_ptr<Command> command);

  Option& AddBool(const std::string& name, const std::string& help);
  Option& AddString(const std::string& name, const std::string& help);
  Option& AddInt(const std::string& name, const std::string& help);
  Option& AddDuration(const std::string& name, const std::string& help, Duration default_value);
  Option& AddEnum(const std::string& name, const std::string& type_name, std::vector<std::vector<std::string>> names,
                  const std::string& help);
  // At least one of the named options must be given; all count as required in help.
  void MarkOneRequired(const std::vector<std::string>& names);
  // At most one of the named options may be given.
  void MarkMutuallyExclusive(const std::vector<std::string>& names);

  // Texts.
  std::string long_text;
  std::string example;
  std::string version;  // root only: enables --version handling
  bool hidden = false;
  // Set by a step that reports its own error fully: no usage after it.
  bool silence_usage = false;
  // The rendered usage text (GenerateCommandUsageTemplate).
  std::string usage;

  // Steps. persistent_pre_run runs for this command and every command below
  // it (the nearest one wins); pre_run and run for this command only. A
  // command without run does no work and prints its help.
  PreRunStep persistent_pre_run;
  PreRunStep pre_run;
  RunStep run;

  const std::string& use() const { return use_; }
  std::string Name() const;
  const std::string& short_text() const { return short_text_; }
  // "savr configure backup"
  std::string CommandPath() const;
  // Words the use line adds after the name ("[command]" for help).
  std::string UseLine() const;
  Command* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& commands() const { return commands_; }
  Command* FindSubcommand(const std::string& name) const;
  // The parser's help command, when this is a root that has one.
  const Command* help_command() const { return help_command_; }
  void SetHelpCommand(Command* command) { help_command_ = command; }

  bool Runnable() const { return static_cast<bool>(run); }
  // Not hidden and does something (the help command counts as not available).
  bool IsAvailableCommand() const;
  bool HasAvailableSubCommands() const;
  // Width of the names in this command's subcommand list (it is the parent's rule).
  int NamePadding() const;

  // Options declared here, in definition order.
  const std::vector<std::unique_ptr<Option>>& own_options() const { return options_; }
  // Persistent options of the ancestors, nearest ancestor first, each in
  // definition order, without names this command declares itself.
  std::vector<Option*> InheritedOptions() const;
  // Own options followed by inherited ones.
  std::vector<Option*> AllOptions() const;
  Option* LookupOption(const std::string& name) const;
  Option* LookupShorthand(char letter) const;

  const std::vector<std::vector<std::string>>& one_required_groups() const { return one_required_groups_; }
  const std::vector<std::vector<std::string>>& exclusive_groups() const { return exclusive_groups_; }

 private:
  Option& Add(std::unique_ptr<Option> option);

  std::string use_;
  std::string short_text_;
  Command* parent_ = nullptr;
  Command* help_command_ = nullptr;
  std::vector<std::unique_ptr<Command>> commands_;
  std::vector<std::unique_ptr<Option>> options_;
  std::vector<std::vector<std::string>> one_required_groups_;
  std::vector<std::vector<std::string>> exclusive_groups_;
};

}  // namespace savr::cli
