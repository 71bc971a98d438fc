/*
 * Settles the options of an expire command before it touches anything: refuses missing ones, asks
 * for confirmation, then switches off interrupts through the caller's callback. The prompt reads
 * through ReadLine, which polls the descriptor in limited waits and looks at the shutdown flag
 * between them. The order matters, since an interrupt must still be able to end the prompt.
 */
#include "retention/expire_flags.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>

#include <poll.h>
#include <unistd.h>

#include "catalog/listing_text.h"
#include "common/format.h"
#include "common/interrupt.h"
#include "common/system.h"
#include "common/text.h"

namespace savr::retention {
namespace {

// One line without its line break, read straight from the descriptor so
// that every wait for input can see an interrupt. A last line without a line
// break still counts; none at end of input.
Result<std::optional<std::string>> ReadLine(std::FILE* in) {
  const int fd = fileno(in);
  std::string line;
  while (true) {
    if (ShutdownRequested().load()) return ErrorUserInterrupt();
    pollfd ready{fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(kPollTick.count()));
    if (polled < 0 && errno != EINTR) return Error::New("unable to read the answer: " + ErrnoText(errno));
    if (polled <= 0) continue;
    char c = 0;
    // One byte at a time and past the stream's buffer: anything after the line break stays in the
    // descriptor, where the next poll() sees it.
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::New("unable to read the answer: " + ErrnoText(errno));
    if (n == 0) return line.empty() ? std::optional<std::string>() : std::optional<std::string>(line);
    if (c == '\n') return std::optional<std::string>(line);
    // Tested after the line break, so 256 characters and a line break pass and the 257th character
    // fails.
    if (line.size() == kMaxAnswerLength) {
      return Error::New(Sprintf("unable to read the answer: it is longer than %d characters", kMaxAnswerLength));
    }
    line += c;
  }
}

void Print(std::FILE* out, const char* text) {
  std::fputs(text, out);
  // The question ends without a line break, so a buffered stream might not show it before the
  // wait.
  std::fflush(out);
}

}  // namespace

Error ValidateFlags(const ExpireOptions& options) {
  if (options.DRRestorePoint.empty() && !options.Force) {
    return Error::New("need to provide either --dr-restore-point or --force");
  }
  // A DR restore point given along with --force skips the prompt.
  if (options.DRRestorePoint.empty()) {
    if (Error err = ForceExpirePrompt(options.Prompt)) return err;
  }
  if (options.IgnoreInterrupts) options.IgnoreInterrupts();
  return {};
}

Error ForceExpirePrompt(const PromptStreams& streams) {
  Print(streams.Out, "\n");
  for (int tries = 0; tries < kMaxPromptTries; ++tries) {
    Print(streams.Out, "Do you want to run expire without validating the effect on the DR cluster (y/n)? ");
    Result<std::optional<std::string>> line = ReadLine(streams.In);
    if (!line.ok()) return line.error();
    if (!line->has_value()) return Error::New("unable to read the answer: end of input");
    std::string answer = TrimSpace(**line);
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Y with spaces around it counts as y; yes or an empty line uses up a try.
    if (answer == "y") {
      Print(streams.Out, "\nProceeding with the expire operation...\n\n");
      return {};
    }
    if (answer == "n") {
      Print(streams.Out, "\nAborting the expire operation...\n");
      return Error::New("user aborted the operation");
    }
  }
  return Error::New(Sprintf("no answer y or n after %d tries", kMaxPromptTries));
}

}  // namespace savr::retention
