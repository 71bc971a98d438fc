#pragma once
// Runs one command line against the command tree, in the parser's order:
// find the command, parse its options, help and version, the pre-run steps,
// required options and option groups, the run step. Command-line errors are
// printed after "Error: " on the error stream and give status 2.

#include <cstdio>
#include <string>
#include <vector>

#include "shell/cli/command.h"

namespace savr::cli {

// args: the words after the program name. Returns the exit status.
int Execute(Command& root, const std::vector<std::string>& args, std::FILE* out = stdout, std::FILE* err = stderr);

// Finds the command and parses and checks its options as Execute does, without
// running any step; for tests of commands' operations. Each call starts the
// command's options from their defaults (earlier results of the same command see the new values).
Result<Invocation> ParseCommandLine(Command& root, const std::vector<std::string>& args);

// Adds the parser's "help [command]" command as the root's last subcommand.
void AddHelpCommand(Command& root);

}  // namespace savr::cli
