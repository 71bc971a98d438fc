#pragma once
// The backup command's tuning options and their translation into the
// pgBackRest options appended to every instance's backup command.

#include <cstdint>
#include <string>

#include "common/duration.h"
#include "common/error.h"
#include "engine/option_rules.h"
#include "engine/pgbackrest_commands.h"

namespace savr::backup {

struct BackupOptions {
  std::string Type;  // "full", "incremental" or "incr"
  // 64 bits as the command line gives them, so that the range checks see
  // every value as typed.
  int64_t ProcessMax = 0;
  std::string BufferSize;
  std::string CompressType;
  int64_t CompressLevel = 0;
  int64_t CompressLevelNetwork = 0;
  bool Bundle = false;
  std::string BundleLimit;
  std::string BundleSize;
  std::string StorageUploadChunkSize;
  Duration CreateRestorePointTimeout = std::chrono::seconds(2147483647);
  Duration CheckStateFrequency = std::chrono::seconds(30);
  Duration CreateRestorePointLockfileFrequency = std::chrono::seconds(15);
};

using pgbackrest::EngineOptions;
using pgbackrest::RepoTypeReader;

// Checks the options in a fixed order and returns the engine options, or the
// first error. The repository type is read only when an option depends on it.
Result<EngineOptions> ValidateAndMapFlags(const BackupOptions& options, const RepoTypeReader& read_repo_type);

}  // namespace savr::backup
