/*
 * Builds the engine options of a restore one option at a time and stops at the first value
 * refused, so the caller gets either the complete map or a single error.
 */
#include "recovery/restore_flags.h"

namespace savr::recovery {

Result<EngineOptions> ValidateAndMapFlags(const std::string& restore_type, const RestoreOptions& options,
                                          const RepoTypeReader& read_repo_type) {
  EngineOptions engine;
  // Any type other than incremental goes on without delta.
  if (restore_type == kRestoreIncremental) engine["delta"] = "";
  if (Error err = pgbackrest::MapNumberInRange("process-max", options.ProcessMax, 1, 999, engine)) return err;
  if (Error err = pgbackrest::MapBufferSize(options.BufferSize, read_repo_type, engine)) return err;
  if (Error err = pgbackrest::MapNumberInRange("compress-level-network", options.CompressLevelNetwork, 1, 9, engine)) {
    return err;
  }
  return engine;
}

}  // namespace savr::recovery
