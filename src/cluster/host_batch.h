#pragma once
// Several remote commands for one host carried by one ssh session. A bash
// script, fed on the session's standard input, runs each command's text with
// the host's login shell as ssh would have run it alone (at most a bound of
// them at once, each in a process group of its own) and, as each ends, writes
// its result to the session's standard output as one frame: a header line
// with the round's nonce, the command's index, exit status and the lengths of
// its output and error output, then those bytes. So every command gets back
// its own output, error output and exit status, whatever bytes they hold,
// while the others still run. A command whose shell is killed before it
// reports ends as killed; the end of the session's input (the round stopped,
// or the session lost) ends every running command with what it started.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/process.h"

namespace savr::cluster {

// A new random nonce for a round's frames: no bytes but the script's own
// frames can start with it.
std::string NewBatchNonce();

// The script that runs the texts on the host, to be read by `bash -s`. A
// command whose request combines its output gets its error output in its
// output, interleaved as written.
std::string HostBatchScript(const std::vector<const ProcessRequest*>& commands, size_t max_at_once,
                            const std::string& nonce);

// The one ssh session that carries the given commands (all ssh to the same
// destination with the same options, none with input of its own): their ssh
// arguments with `bash -s` as the remote command, the script as input, which
// stays open until the round ends or is stopped.
ProcessRequest HostBatchRequest(const std::vector<const ProcessRequest*>& commands, size_t max_at_once,
                                const std::string& nonce);

// One command's result as the script framed it.
struct BatchedResult {
  size_t Index = 0;  // into the commands of the script
  std::string Stdout;
  std::string Stderr;
  // "exit status N" as for the command run alone, none for 0; or that the
  // shell running it was killed before it reported its end.
  savr::Error Error;
};

// Splits the script's standard output back into results as it arrives. Only
// whole lines that start with the round's nonce are headers: bytes outside a
// frame (a login script's greeting) are skipped, and so is a frame with an
// index out of range or seen before.
class BatchFrameReader {
 public:
  BatchFrameReader(std::string nonce, size_t commands, std::function<void(BatchedResult)> on_result);
  void Feed(std::string_view chunk);
  // What stopped the script before it could run any command (mktemp's
  // message on a full or unwritable temporary directory); empty otherwise.
  const std::string& StartFailure() const { return start_failure_; }

 private:
  // Takes every whole line and frame at the front of pending_.
  void TakeFrames();
  // Acts on one line that starts with the nonce (given without it); a line
  // that is no header is skipped.
  void TakeHeader(std::string_view fields);

  std::string nonce_;
  std::vector<bool> seen_;
  std::function<void(BatchedResult)> on_result_;
  std::string pending_;
  bool skipping_line_ = false;         // inside a line that is no header
  std::optional<BatchedResult> body_;  // a header taken, its bytes awaited
  size_t out_size_ = 0;
  size_t err_size_ = 0;
  std::string start_failure_;
};

}  // namespace savr::cluster
