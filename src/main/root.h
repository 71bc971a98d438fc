#pragma once

namespace savr {

// Runs one command line and returns the process exit status.
int Main(int argc, char** argv);

}  // namespace savr
