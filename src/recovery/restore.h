#pragma once
// The restore of the recovery cluster to a restore point of the repository:
// full or incremental through the engine's restore of every instance, or
// continuous by WAL replay alone.

#include <string>

#include "common/error.h"
#include "recovery/instance_pipeline.h"
#include "recovery/restore_flags.h"
#include "restore_point/metadata_file.h"

namespace savr::recovery {

// The whole restore; restore_type is "full", "incremental" or "continuous".
Error DoRestore(const std::string& restore_type, const RestoreOptions& options);

// The engine's restore of every instance to the target, after the chain
// from the backup's first restore point to the target is checked (unless
// skip_holes_check). Progress dots every check_interval. `pipeline`, when
// given, moves each instance on as its restore ends, the last ones once the
// run has ended well.
Error DoPgBackrestRestore(const EngineOptions& engine_options, const restore_point::RestorePointMetadataFile& target,
                          bool skip_holes_check, Duration check_interval, InstancePipeline* pipeline = nullptr);

// After a failed run: leaves the restore error file and kills the engine's
// restore processes that may still run on the cluster's hosts.
void Cleanup();

}  // namespace savr::recovery
