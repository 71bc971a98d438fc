/*
 * Builds usage and help texts as strings and leaves printing to the callers. HelpText puts the
 * description in front of UsageText, which uses the command's stored text or generates one. The
 * generated text draws on the tree and on the options block, where own options come before
 * inherited ones and required before optional.
 */
#include "shell/cli/usage.h"

#include <algorithm>

namespace savr::cli {
namespace {

std::string TrimTrailing(std::string text, const char* characters) {
  size_t end = text.find_last_not_of(characters);
  // When the text holds nothing but the given characters, the search finds no position and the
  // whole text is erased.
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

std::string RightPad(const std::string& text, int width) {
  std::string padded = text;
  // Text already as wide as the column is left uncut; the test also keeps the unsigned subtraction
  // from wrapping.
  if (static_cast<int>(padded.size()) < width) padded.append(width - padded.size(), ' ');
  return padded;
}

std::string OptionsBlock(const Command& command) {
  std::vector<const Option*> options;
  for (const auto& option : command.own_options()) options.push_back(option.get());
  addInheritedFlags(options, command);

  bool has_subcommands = command.HasAvailableSubCommands();
  std::vector<std::string> required;
  std::vector<std::string> optional;
  for (const Option* option : options) {
    if (option->hidden()) continue;
    if (option->required() || option->one_required()) {
      // On a command with subcommands, an ordinary option is left out unless it is "help" or
      // "version"; required ones are listed either way.
      required.push_back(getFlagString(*option));
    } else if (!has_subcommands || option->name() == "help" || option->name() == "version") {
      optional.push_back(getFlagString(*option));
    }
  }
  std::string block;
  writeFlagToBuffer(required, block, "Required Options:");
  writeFlagToBuffer(optional, block, "Optional Options:");
  // Each entry ends in two newlines, which puts a blank line between options; the last ones are
  // cut so the caller decides the spacing after the block.
  return TrimTrailing(block, "\n");
}

bool HasAvailableFlags(const Command& command) {
  std::vector<Option*> all = command.AllOptions();
  return std::any_of(all.begin(), all.end(), [](Option* option) { return !option->hidden(); });
}

}  // namespace

// A string option "name" with the letter n gives "  -n, --name <string>" and its help indented on
// the next line. A boolean shows no placeholder, even if its help quotes a word.
std::string getFlagString(const Option& option) {
  std::string line = option.shorthand() != 0 ? "  -" + std::string(1, option.shorthand()) + ", --" + option.name()
                                             : "  --" + option.name();
  std::string placeholder = option.Placeholder();
  if (option.TakesValue() && !placeholder.empty()) line += " <" + placeholder + ">";
  return line + "\n    " + option.DisplayHelp() + "\n";
}

void writeFlagToBuffer(const std::vector<std::string>& flag_lines, std::string& buffer, const std::string& title) {
  if (flag_lines.empty()) return;
  buffer += title + "\n";
  for (const std::string& lines : flag_lines) buffer += lines + "\n";
}

// Expects the command's own options to be in the list already: an inherited option with a name
// already present is skipped. Hidden ones may be added too, and OptionsBlock filters them out.
void addInheritedFlags(std::vector<const Option*>& options, const Command& command) {
  std::vector<Option*> inherited = command.InheritedOptions();
  if (std::none_of(inherited.begin(), inherited.end(), [](Option* option) { return !option->hidden(); })) return;
  for (const Option* option : inherited) {
    bool present =
        std::any_of(options.begin(), options.end(), [&](const Option* seen) { return seen->name() == option->name(); });
    if (!present) options.push_back(option);
  }
}

std::string GenerateCommandUsageTemplate(const Command& command) {
  bool has_subcommands = command.HasAvailableSubCommands();
  std::string text = "Usage:";
  // A command that is runnable and also has subcommands gets both usage lines.
  if (command.Runnable()) text += "\n  " + command.UseLine() + " [options]";
  if (has_subcommands) {
    text += "\n  " + command.CommandPath() + " [command]";
    text += "\n\nAvailable Commands:";
    for (const auto& sub : command.commands()) {
      // The help command is listed even if it doesn't count as available.
      if (!sub->IsAvailableCommand() && sub.get() != command.help_command()) continue;
      text += "\n  " + RightPad(sub->Name(), sub->NamePadding()) + " " + sub->short_text();
    }
  }
  if (HasAvailableFlags(command)) text += "\n\n" + OptionsBlock(command);
  if (!command.example.empty()) text += "\n\nExamples:\n" + command.example;
  if (has_subcommands) {
    text += "\n\nUse \"" + command.CommandPath() + " [command] --help\" for more information about a command.";
  }
  return text + "\n";
}

std::string UsageText(const Command& command) {
  return command.usage.empty() ? GenerateCommandUsageTemplate(command) : command.usage;
}

std::string HelpText(const Command& command) {
  // The short text stands in when there is no long one. If only white space remains after
  // trimming, no blank line is put before the usage.
  const std::string& description = command.long_text.empty() ? command.short_text() : command.long_text;
  std::string text = TrimTrailing(description, " \t\r\n\v\f");
  if (!text.empty()) text += "\n\n";
  return text + UsageText(command);
}

}  // namespace savr::cli
