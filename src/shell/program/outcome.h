#pragma once
// How a command's outcome becomes console output and an exit status: the
// error report, the report of an unexpected failure, and Finish.

#include <functional>
#include <string>

#include "common/error.h"

namespace savr {

// "unknown subcommand "<arg>" for "savr <path>"" and the usage hint on a
// second line; path is the command path without the program name.
Error UnknownSubcommandError(const std::string& arg, const std::string& path);

// Logs "<context>: <message>" at ERROR, then points at the log file on
// standard output.
void LogError(const std::string& context, const Error& error);

// Logs "Encountered a panic: <failure>" and the current stack at ERROR.
void LogPanicError(const std::string& failure);

// 0 and the success message (when not empty) when nothing was logged at
// ERROR; otherwise runs the clean-up (when given) and returns the error code.
int Finish(const std::function<void()>& cleanup, const std::string& success_message);

// What a leaf command does around its operation.
struct LeafOutcome {
  std::string error_context;
  // Read when the run ends: an operation may change it.
  std::function<std::string()> success_message;
  std::function<void()> cleanup;  // may be empty
  // SIGINT and SIGTERM are ignored for the whole run.
  bool ignore_signals = false;
  // False for commands that end quietly when the user interrupts them.
  bool report_user_interrupt = true;
};

// Runs the operation with the leaf pattern: the signal disposition, the
// error report, the catching of unexpected failures (exceptions, including
// the logger's fatal abort), and Finish. Returns the exit status.
int RunLeaf(const LeafOutcome& outcome, const std::function<Error()>& operation);

}  // namespace savr
