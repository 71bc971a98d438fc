#pragma once
// The options both expire commands share and the confirmation asked for
// when --force skips the check against the recovery cluster.

#include <cstdio>
#include <functional>
#include <string>

#include "common/error.h"

namespace savr::retention {

// Where the confirmation prompt writes and reads its answer; tests give
// streams of their own.
struct PromptStreams {
  std::FILE* In = stdin;
  std::FILE* Out = stdout;
};

struct ExpireOptions {
  std::string BackupLabel;
  std::string DRRestorePoint;
  bool Force = false;
  bool NoRecurse = false;  // expire restore-points only
  PromptStreams Prompt;
  // Called once the flags are settled (after the prompt, if any): the
  // commands ignore SIGINT and SIGTERM from then on, the prompt being the
  // one step an interrupt may end.
  std::function<void()> IgnoreInterrupts;
};

// The prompt gives up after this many answers that are neither y nor n, and
// refuses an answer longer than this.
inline constexpr int kMaxPromptTries = 5;
inline constexpr size_t kMaxAnswerLength = 256;

// Asks for confirmation when --force is given without a DR restore point;
// refuses when neither is given.
Error ValidateFlags(const ExpireOptions& options);

// Asks until the answer is y or n, at most kMaxPromptTries times; n, end of
// input, a read failure or an overlong answer fail, and an interrupt ends it
// with ErrorUserInterrupt.
Error ForceExpirePrompt(const PromptStreams& streams);

}  // namespace savr::retention
