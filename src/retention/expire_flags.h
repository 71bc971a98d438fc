#pragma once
// The options both expire commands share and the confirmation asked for
// when --force skips the check against the recovery cluster.

#include <cstdio>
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
};

// Asks for confirmation when --force is given without a DR restore point;
// refuses when neither is given.
Error ValidateFlags(const ExpireOptions& options);

// Asks until the answer is y or n; n, end of input or a read failure fail.
Error ForceExpirePrompt(const PromptStreams& streams);

}  // namespace savr::retention
