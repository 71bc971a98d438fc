#include "recovery/restore_flags.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/format.h"

namespace savr::recovery {
namespace {

constexpr std::array<std::string_view, 11> kBufferSizes{
    "16KiB", "32KiB", "64KiB", "128KiB", "256KiB", "512KiB", "1MiB", "2MiB", "4MiB", "8MiB", "16MiB"};
// A ddboost repository takes the sizes up to 1MiB: the first seven.
constexpr size_t kDDBoostBufferSizes = 7;

bool OutOfRange(int64_t value, int64_t low, int64_t high) { return value != 0 && (value < low || value > high); }

}  // namespace

Result<EngineOptions> ValidateAndMapFlags(const std::string& restore_type, const RestoreOptions& options,
                                          const RepoTypeReader& read_repo_type) {
  EngineOptions engine;
  if (restore_type == kRestoreIncremental) engine["delta"] = "";

  if (OutOfRange(options.ProcessMax, 1, 999)) {
    return Error::New("process-max is out of range, should be from 1 to 999");
  }
  if (options.ProcessMax != 0) engine["process-max"] = std::to_string(options.ProcessMax);

  if (!options.BufferSize.empty()) {
    auto listed = std::find(kBufferSizes.begin(), kBufferSizes.end(), options.BufferSize);
    if (listed == kBufferSizes.end()) {
      return Error::New(Sprintf("provided buffer-size value is not supported: %s", options.BufferSize));
    }
    Result<std::string> repo_type = read_repo_type();
    if (!repo_type.ok()) return repo_type.error();
    if (*repo_type == "ddboost" && listed - kBufferSizes.begin() >= static_cast<ptrdiff_t>(kDDBoostBufferSizes)) {
      return Error::New("buffer-size should be less than or equal to 1MiB for repo-type \"ddboost\"");
    }
    engine["buffer-size"] = options.BufferSize;
  }

  if (OutOfRange(options.CompressLevelNetwork, 1, 9)) {
    return Error::New("compress-level-network is out of range, should be from 1 to 9");
  }
  if (options.CompressLevelNetwork != 0) {
    engine["compress-level-network"] = std::to_string(options.CompressLevelNetwork);
  }
  return engine;
}

}  // namespace savr::recovery
