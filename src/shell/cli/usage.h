#pragma once
// Help and usage texts of every command: the description, the usage block,
// the subcommands, the options split into required and optional ones (two
// lines each), the examples and the pointer to the subcommands' help.

#include <string>
#include <vector>

#include "shell/cli/command.h"

namespace savr::cli {

// The usage text of the command as it stands (call it after its subcommands
// and options are attached and store it in command.usage).
std::string GenerateCommandUsageTemplate(const Command& command);

// The usage text: the stored one, else generated now.
std::string UsageText(const Command& command);
// The long description (or the short one) without trailing white space, an
// empty line, then the usage text.
std::string HelpText(const Command& command);

// The option's two lines: "  -s, --name <placeholder>\n    help\n".
std::string getFlagString(const Option& option);
// Appends the title line and each option's lines followed by an empty line.
void writeFlagToBuffer(const std::vector<std::string>& flag_lines, std::string& buffer, const std::string& title);
// Appends the command's inherited options that are not in the list yet.
void addInheritedFlags(std::vector<const Option*>& options, const Command& command);

}  // namespace savr::cli
