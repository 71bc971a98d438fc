#pragma once
// The two kinds of commands of the tree: groups, which only hold
// subcommands, and leaves, which run one operation with the leaf pattern.

#include <functional>
#include <string>

#include "shell/cli/command.h"
#include "shell/program/outcome.h"

namespace savr::cli {

struct CommandTexts {
  std::string use;
  std::string short_text;
  std::string long_text;
  std::string example;
};

// A group: with a positional argument it fails with the unknown-subcommand
// error (no usage text); without one it prints its help.
Command& AddGroupCommand(Command& parent, const CommandTexts& texts);

// A command's work, given its parsed options.
using Operation = std::function<Error(const ParsedOptions& options)>;

// A leaf: a positional argument fails with the unknown-subcommand error (no
// usage text); otherwise the operation runs with the leaf pattern and its
// outcome gives the exit status.
Command& AddLeafCommand(Command& parent, const CommandTexts& texts, LeafOutcome outcome, Operation operation);

// The work of a command whose success message depends on what it did: it
// returns the message ("" for none).
using MessageOperation = std::function<Result<std::string>(const ParsedOptions& options)>;

// A leaf as above whose operation returns the success message in place of
// the outcome's.
Command& AddLeafCommandWithMessage(Command& parent, const CommandTexts& texts, LeafOutcome outcome,
                                   MessageOperation operation);

// Stores the usage text; call once the command's subcommands and options are attached.
void SetUsage(Command& command);

}  // namespace savr::cli
