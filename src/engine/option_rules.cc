/*
 * Checks option values and writes accepted ones into the caller's EngineOptions under the engine's
 * own names; a refused value returns an error and leaves the map unchanged.
 */
#include "engine/option_rules.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/format.h"

namespace savr::pgbackrest {
namespace {

constexpr std::array<std::string_view, 11> kBufferSizes{"16KiB", "32KiB", "64KiB", "128KiB", "256KiB", "512KiB",
                                                        "1MiB",  "2MiB",  "4MiB",  "8MiB",   "16MiB"};
// A ddboost repository takes the sizes up to 1MiB: the first seven.
constexpr size_t kDDBoostBufferSizes = 7;

}  // namespace

Error MapNumberInRange(const std::string& name, int64_t value, int64_t low, int64_t high, EngineOptions& engine) {
  // Returning before the range check lets a range that starts above 0 still accept an unset
  // option.
  if (value == 0) return {};
  if (value < low || value > high) {
    return Error::New(Sprintf("%s is out of range, should be from %d to %d", name, low, high));
  }
  engine[name] = std::to_string(value);
  return {};
}

Error MapBufferSize(const std::string& value, const RepoTypeReader& read_repo_type, EngineOptions& engine) {
  if (value.empty()) return {};
  auto listed = std::find(kBufferSizes.begin(), kBufferSizes.end(), value);
  if (listed == kBufferSizes.end())
    return Error::New(Sprintf("provided buffer-size value is not supported: %s", value));
  // By now the size is known to be listed, so a misspelled one is refused without reading the
  // configuration.
  Result<std::string> repo_type = read_repo_type();
  if (!repo_type.ok()) return repo_type.error();
  // The position in the ascending list stands for the size: 1MiB is at 6 and passes, 2MiB is at 7
  // and is refused.
  if (*repo_type == "ddboost" && listed - kBufferSizes.begin() >= static_cast<ptrdiff_t>(kDDBoostBufferSizes)) {
    return Error::New("buffer-size should be less than or equal to 1MiB for repo-type \"ddboost\"");
  }
  engine["buffer-size"] = value;
  return {};
}

}  // namespace savr::pgbackrest
