#pragma once
// The engine options that backup and restore both take, checked and mapped
// the same way for both commands.

#include <cstdint>
#include <functional>
#include <string>

#include "common/error.h"
#include "engine/pgbackrest_commands.h"

namespace savr::pgbackrest {

// Reads "repo1-type" of the coordinator's engine configuration.
using RepoTypeReader = std::function<Result<std::string>()>;

// A numeric option named as the engine names it: unset (0) maps to nothing,
// anything outside [low, high] is refused ("<name> is out of range, should be
// from <low> to <high>").
Error MapNumberInRange(const std::string& name, int64_t value, int64_t low, int64_t high, EngineOptions& engine);

// --buffer-size: one of the engine's sizes from 16KiB to 16MiB; a ddboost
// repository takes up to 1MiB. The repository type is read only when a size
// is given.
Error MapBufferSize(const std::string& value, const RepoTypeReader& read_repo_type, EngineOptions& engine);

}  // namespace savr::pgbackrest
