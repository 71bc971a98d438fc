/*
 * Attaches commands to the tree with their callbacks already filled in. Groups and leaves share
 * the same pre-run step, which stops on any positional argument, so their run steps start without
 * one. A leaf's run step hands its operation to RunLeaf together with the outcome it was declared
 * with.
 */
#include "shell/cli/patterns.h"

#include "shell/cli/usage.h"

namespace savr::cli {
namespace {

// The command path without the program name: "configure backup".
std::string PathBelowRoot(const Command& command) {
  // For "savr configure backup" the first blank is at 4 and the rest is returned; the root's path
  // has no blank and gives "".
  std::string path = command.CommandPath();
  size_t blank = path.find(' ');
  return blank == std::string::npos ? "" : path.substr(blank + 1);
}

Command& AddWithTexts(Command& parent, const CommandTexts& texts) {
  Command& command = parent.AddCommand(texts.use, texts.short_text);
  command.long_text = texts.long_text;
  command.example = texts.example;
  return command;
}

// Refuses positional arguments before the required options and option
// groups are checked, so that a mistyped subcommand is named as such.
Error RefusePositionalArguments(Invocation& invocation) {
  if (invocation.args.empty()) return {};
  // Must be set before returning, since PrintError looks at it when it receives this error.
  invocation.command.silence_usage = true;
  return UnknownSubcommandError(invocation.args.front(), PathBelowRoot(invocation.command));
}

// A leaf refuses positional arguments; its run is the caller's.
Command& AddLeaf(Command& parent, const CommandTexts& texts) {
  Command& leaf = AddWithTexts(parent, texts);
  leaf.pre_run = RefusePositionalArguments;
  return leaf;
}

}  // namespace

Command& AddGroupCommand(Command& parent, const CommandTexts& texts) {
  Command& group = AddWithTexts(parent, texts);
  // Set from the start, so any error reported for a group comes without usage text.
  group.silence_usage = true;
  group.pre_run = RefusePositionalArguments;
  group.run = [](Invocation& invocation) -> Result<int> {
    std::fputs(HelpText(invocation.command).c_str(), invocation.out);
    return 0;
  };
  return group;
}

Command& AddLeafCommand(Command& parent, const CommandTexts& texts, LeafOutcome outcome, Operation operation) {
  Command& leaf = AddLeaf(parent, texts);
  // The outcome and operation are moved into the closure because it runs long after this call has
  // returned.
  leaf.run = [outcome = std::move(outcome), operation = std::move(operation)](Invocation& invocation) -> Result<int> {
    return RunLeaf(outcome, [&] { return operation(invocation.options); });
  };
  return leaf;
}

Command& AddLeafCommandWithMessage(Command& parent, const CommandTexts& texts, LeafOutcome outcome,
                                   MessageOperation operation) {
  Command& leaf = AddLeaf(parent, texts);
  leaf.run = [outcome = std::move(outcome), operation = std::move(operation)](Invocation& invocation) -> Result<int> {
    std::string message;
    // The captured outcome is const here, and each run needs a message hook tied to its own local
    // string, so a copy is changed instead.
    LeafOutcome reported = outcome;
    // Captures by reference because the message is still empty at this point and is filled in once
    // the operation succeeds; a copy would stay "".
    reported.success_message = [&message] { return message; };
    return RunLeaf(reported, [&]() -> Error {
      Result<std::string> done = operation(invocation.options);
      if (!done.ok()) return done.error();
      message = *done;
      return {};
    });
  };
  return leaf;
}

// The text is fixed at this moment, so subcommands or options added later don't appear in it.
void SetUsage(Command& command) { command.usage = GenerateCommandUsageTemplate(command); }

}  // namespace savr::cli
