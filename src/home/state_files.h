#pragma once
// Files in the state directory. A home that was never configured, or a
// fresh recovery cluster, has no state directory yet: writers make it.

#include <sys/types.h>

#include <string>

#include "common/error.h"

namespace savr {

constexpr mode_t kStateFileMode = 0644;

// Replaces the file whole, making the state directory first.
Error WriteStateFile(const std::string& path, const std::string& content);

// Locks the file for this process, making the state directory first, and
// returns its descriptor. A lock another process holds is the error of kind
// kAlreadyExists, for the caller's own refusal; any other failure reads
// "unable to take the <lock_name>: <cause>".
Result<int> LockStateFile(const std::string& path, const std::string& lock_name);

}  // namespace savr
