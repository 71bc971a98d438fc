#pragma once
// The program's only way to start processes: run one and wait for it, or run
// many at once and hear about each as it ends. Tests substitute the runner.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace savr {

struct ProcessRequest {
  std::vector<std::string> argv;    // program (looked up in PATH) and its arguments
  std::optional<std::string> input; // fed to standard input; none means /dev/null
  // Standard error into the same pipe as standard output, interleaved as
  // written: stdout_text then holds both and stderr_text stays empty.
  bool combine_output = false;
};

struct ProcessOutcome {
  std::string stdout_text;
  std::string stderr_text;
  // None when the process exited with status 0; otherwise "exit status N",
  // "signal: NAME" or the reason it could not start.
  Error error;
  int exit_code = -1;  // -1 when it did not start or was killed by a signal
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual ProcessOutcome Run(const ProcessRequest& request) = 0;
  // Starts every request at once and calls on_finish on the calling thread
  // as each process ends (in completion order), with the request's index.
  virtual void RunAll(const std::vector<ProcessRequest>& requests,
                      const std::function<void(size_t index, ProcessOutcome outcome)>& on_finish) = 0;
};

// The process-wide runner: the operating system's unless a test replaced it.
ProcessRunner& Processes();
// Replaces the runner (nullptr restores the operating system's); returns the previous one.
ProcessRunner* SetProcessRunner(ProcessRunner* runner);

// The operating system's runner.
class PosixProcessRunner : public ProcessRunner {
 public:
  ProcessOutcome Run(const ProcessRequest& request) override;
  void RunAll(const std::vector<ProcessRequest>& requests,
              const std::function<void(size_t, ProcessOutcome)>& on_finish) override;
};

}  // namespace savr
