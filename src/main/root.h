#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/cli/command.h"

namespace savr {

// The whole command tree with the global options and every command's options
// and texts; argv is what the "Running command" debug entry reports.
std::unique_ptr<cli::Command> BuildRootCommand(const std::vector<std::string>& argv);

// Runs one command line and returns the process exit status.
int Main(int argc, char** argv);

}  // namespace savr
