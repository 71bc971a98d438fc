/*
 * Turns what a command did into log lines and an exit status. RunLeaf logs the operation's error
 * or exception and then hands over to Finish. The status comes from the logger's error code, not
 * from the operation's return value.
 */
#include "shell/program/outcome.h"

#include <cstdio>
#include <exception>

#include "common/format.h"
#include "log/vtlog.h"
#include "shell/program/interrupt_task.h"

namespace savr {

Error UnknownSubcommandError(const std::string& arg, const std::string& path) {
  return Error::New(Sprintf("unknown subcommand \"%s\" for \"savr %s\"\n%s", arg, path,
                            Sprintf("Run 'savr %s --help' for usage.", path)));
}

void LogError(const std::string& context, const Error& error) {
  vtlog::Error("%s: %s", context, error.Message());
  std::FILE* console = vtlog::ConsoleOutputStream();
  std::fprintf(console, "Please refer to %s file for details.\n", vtlog::GetLogFileName().c_str());
  std::fflush(console);
}

void LogPanicError(const std::string& failure) {
  vtlog::Error("Encountered a panic: %s", failure);
  vtlog::Error(vtlog::StackTrace());
}

int Finish(const std::function<void()>& cleanup, const std::string& success_message) {
  // The code is read before the clean-up runs, so errors logged by the clean-up do not change the
  // status returned.
  int code = vtlog::GetErrorCode();
  if (code != 0) {
    if (cleanup) cleanup();
    return code;
  }
  if (!success_message.empty()) vtlog::Info(success_message);
  return 0;
}

int RunLeaf(const LeafOutcome& outcome, const std::function<Error()>& operation) {
  try {
    if (outcome.ignore_signals) IgnoreInterruptSignals();
    Error error = operation();
    // An interrupt that is not to be reported is not logged here, so by itself it does not raise
    // the error code.
    if (error && (outcome.report_user_interrupt || !error.Is(ErrorKind::kUserInterrupt))) {
      LogError(outcome.error_context, error);
    }
  } catch (const std::exception& failure) {
    LogPanicError(failure.what());
  } catch (...) {
    LogPanicError("unknown failure");
  }
  return Finish(outcome.cleanup, outcome.success_message ? outcome.success_message() : "");
}

}  // namespace savr
