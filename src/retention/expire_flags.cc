#include "retention/expire_flags.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>

#include "catalog/listing_text.h"
#include "common/system.h"

namespace savr::retention {
namespace {

// One line without its line break. A last line without a line break still
// counts; none at end of input.
Result<std::optional<std::string>> ReadLine(std::FILE* in) {
  std::string line;
  for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) {
    if (c == '\n') return std::optional<std::string>(line);
    line += static_cast<char>(c);
  }
  if (std::ferror(in)) return Error::New("unable to read the answer: " + ErrnoText(errno));
  if (line.empty()) return std::optional<std::string>();
  return std::optional<std::string>(line);
}

void Print(std::FILE* out, const char* text) {
  std::fputs(text, out);
  std::fflush(out);
}

}  // namespace

Error ValidateFlags(const ExpireOptions& options) {
  if (options.DRRestorePoint.empty() && options.Force) return ForceExpirePrompt(options.Prompt);
  if (options.DRRestorePoint.empty()) return Error::New("need to provide either --dr-restore-point or --force");
  return {};
}

Error ForceExpirePrompt(const PromptStreams& streams) {
  Print(streams.Out, "\n");
  while (true) {
    Print(streams.Out, "Do you want to run expire without validating the effect on the DR cluster (y/n)? ");
    Result<std::optional<std::string>> line = ReadLine(streams.In);
    if (!line.ok()) return line.error();
    if (!line->has_value()) return Error::New("unable to read the answer: end of input");
    std::string answer = catalog::TrimSpace(**line);
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (answer == "y") {
      Print(streams.Out, "\nProceeding with the expire operation...\n\n");
      return {};
    }
    if (answer == "n") {
      Print(streams.Out, "\nAborting the expire operation...\n");
      return Error::New("user aborted the operation");
    }
  }
}

}  // namespace savr::retention
