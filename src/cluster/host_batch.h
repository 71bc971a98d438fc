#pragma once
// Several remote commands for one host carried by one ssh session. A bash
// script, fed on the session's standard input, runs each command's text with
// the host's login shell as ssh would have run it alone (at most a bound of
// them at once) and, as each ends, writes its result to the session's
// standard output as one frame: a header line with the command's index, exit
// status and the lengths of its output and error output, then those bytes.
// So every command gets back its own output, error output and exit status,
// whatever bytes they hold, while the others still run.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/process.h"

namespace savr::cluster {

// The script that runs the texts on the host, to be read by `bash -s`. A
// command whose request combines its output gets its error output in its
// output, interleaved as written.
std::string HostBatchScript(const std::vector<const ProcessRequest*>& commands, size_t max_at_once);

// The one ssh session that carries the given commands (all ssh to the same
// destination with the same options, none with input of its own): their ssh
// arguments with `bash -s` as the remote command, the script as input.
ProcessRequest HostBatchRequest(const std::vector<const ProcessRequest*>& commands, size_t max_at_once);

// One command's result as the script framed it.
struct BatchedResult {
  size_t Index = 0;  // into the commands of the script
  std::string Stdout;
  std::string Stderr;
  savr::Error Error;  // "exit status N" as for the command run alone; none for 0
};

// Splits the script's standard output back into results as it arrives. Bytes
// outside a frame (a login script's greeting) are skipped; a frame with an
// index out of range or seen before is skipped too.
class BatchFrameReader {
 public:
  BatchFrameReader(size_t commands, std::function<void(BatchedResult)> on_result);
  void Feed(std::string_view chunk);

 private:
  // Takes every whole frame at the front of pending_.
  void TakeFrames();

  std::vector<bool> seen_;
  std::function<void(BatchedResult)> on_result_;
  std::string pending_;
};

}  // namespace savr::cluster
