#pragma once
// The restore command's options and their translation into the pgBackRest
// options appended to every instance's restore command.

#include <chrono>
#include <cstdint>
#include <string>

#include "common/duration.h"
#include "common/error.h"
#include "engine/option_rules.h"
#include "engine/pgbackrest_commands.h"
#include "recovery/instance_pipeline.h"

namespace savr::recovery {

// The names DoRestore is given for the three kinds of restore.
inline constexpr const char* kRestoreFull = "full";
inline constexpr const char* kRestoreIncremental = "incremental";
inline constexpr const char* kRestoreContinuous = "continuous";

// The value of --restore-point that selects the newest restore point.
inline constexpr const char* kLatestRestorePoint = "latest";

struct RestoreOptions {
  std::string RestorePoint;  // a name, or "latest"
  // Instead of a name: a local time, which stands for the newest restore
  // point made at or before it.
  std::string RestorePointBefore;
  std::string BufferSize;
  // Kept as wide as the command line reads them, so that a huge value is
  // refused instead of wrapping into the accepted range.
  int64_t CompressLevelNetwork = 0;
  int64_t ProcessMax = 0;
  Duration CheckStateFrequency = std::chrono::seconds(10);
  Duration ClusterWalReplayPollFrequency = std::chrono::seconds(30);
  bool SkipHolesCheck = false;
  // Told of each instance's phase in a full or incremental restore.
  PhaseChange OnPhase;
};

using pgbackrest::EngineOptions;
using pgbackrest::RepoTypeReader;

// Checks the options in a fixed order and returns the engine options of a
// full or incremental restore, or the first error. The repository type is
// read only for a buffer size.
Result<EngineOptions> ValidateAndMapFlags(const std::string& restore_type, const RestoreOptions& options,
                                          const RepoTypeReader& read_repo_type);

}  // namespace savr::recovery
