#pragma once
// Progress output while the engine restores every instance in the background.

#include <cstdio>
#include <functional>
#include <vector>

#include "cluster/shell_command.h"
#include "common/duration.h"
#include "common/error.h"
#include "engine/async_run.h"

namespace savr::recovery {

// Prints a dot every `interval` until the run ends: with the completion
// value (the run's unexpected failure, if any), with "unable to write restore
// state: ..." at the first instance found failed, or without error once every
// instance has completed. An interrupt ends it with ErrorUserInterrupt.
// A line of dots is always ended with a line break. `each_tick`, when
// given, runs at every tick of the wait (before its checks); its error ends
// the wait.
Error WriteState(const std::vector<cluster::ShellCommand>& commands, pgbackrest::OneSlot<Error>& completion,
                 Duration interval, std::FILE* out = stdout, const std::function<Error()>& each_tick = nullptr);

}  // namespace savr::recovery
