#pragma once
// The program's only way to start processes: run one and wait for it, or run
// many at once and hear about each as it ends. It lies beneath the executor
// (cluster/executor.h), which is what tests substitute.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace savr {

struct ProcessRequest {
  std::vector<std::string> argv;     // program (looked up in PATH) and its arguments
  std::optional<std::string> input;  // fed to standard input; none means /dev/null
  // Standard error into the same pipe as standard output, interleaved as
  // written: stdout_text then holds both and stderr_text stays empty.
  bool combine_output = false;
  // The host the process works on, if any: RunAll runs at most its bound of
  // one host's processes at once.
  std::string host = "";
  // When set, standard output is handed over here as it arrives (on the
  // thread running the process) instead of being collected in stdout_text.
  std::function<void(std::string_view chunk)> on_stdout = nullptr;
  // How a stopped run (RunAll's stop) ends the process. True: the process
  // ends what it runs when its input ends, so its input stays open once
  // written, until the run is stopped or the process ends. False: it leads a
  // process group of its own, which a stop signals, so that what it started
  // ends with it.
  bool stops_at_end_of_input = false;
};

// How many processes of one host RunAll runs at once by default: sshd refuses
// the 11th session of a connection (MaxSessions 10) and starts dropping new
// connections beyond 10 unauthenticated ones (MaxStartups 10:30:100).
inline constexpr size_t kMaxProcessesPerHost = 10;

// How long the processes of a stopped run have to end before they are
// killed: a host's batch ends its commands within a few seconds.
inline constexpr std::chrono::seconds kStopGrace{15};

struct ProcessOutcome {
  std::string stdout_text;
  std::string stderr_text;
  // None when the process exited with status 0; otherwise "exit status N",
  // "signal: NAME" or the reason it could not start.
  Error error;
  int exit_code = -1;  // -1 when it did not start or was killed by a signal
};

// Starts the operating system's processes.
class PosixProcessRunner {
 public:
  explicit PosixProcessRunner(size_t max_per_host = kMaxProcessesPerHost) : max_per_host_(max_per_host) {}
  ProcessOutcome Run(const ProcessRequest& request) const;
  // Starts every request at once (those of one host up to the runner's bound
  // per host, the rest as earlier ones of that host end) and calls on_finish
  // on the calling thread as each process ends (in completion order), with
  // the request's index. When stop is given it is asked every tick until it
  // says yes: then nothing more starts, and every running process is ended as
  // its request says, killed with its group if it is still there after
  // kStopGrace.
  void RunAll(const std::vector<ProcessRequest>& requests,
              const std::function<void(size_t index, ProcessOutcome outcome)>& on_finish,
              const std::function<bool()>& stop = nullptr) const;

 private:
  size_t max_per_host_;
};

}  // namespace savr
