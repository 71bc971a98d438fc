#pragma once

#include <string>

#include "shell/program/outcome.h"

namespace savr::commands {

// The outcome of a leaf with a fixed success message ("" for none).
inline LeafOutcome Outcome(std::string error_context, std::string success_message, bool ignore_signals = false) {
  LeafOutcome outcome;
  outcome.error_context = std::move(error_context);
  outcome.success_message = [success = std::move(success_message)] { return success; };
  outcome.ignore_signals = ignore_signals;
  return outcome;
}

}  // namespace savr::commands
