/*
 * Declares the operations that switch Read Replica mode on and off from parsed options.
 */
#pragma once

#include "common/error.h"
#include "shell/cli/parsed_options.h"

namespace savr::commands::read_replica {

Error DoEnableReadReplica(const cli::ParsedOptions& options);
Error DoDisableReadReplica(const cli::ParsedOptions& options);

}  // namespace savr::commands::read_replica
