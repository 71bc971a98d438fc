/*
 * Checks the tuning options of a backup one after another and collects the accepted ones in a map
 * of engine options. The first refused value ends the run through the checks, so a caller gets
 * either a complete map or one error. Checks that depend on the kind of repository get it through
 * a shared lambda, which asks the caller's reader only on first need.
 */
#include "backup/backup_flags.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "backup/byte_size.h"
#include "common/format.h"

namespace savr::backup {
namespace {

constexpr std::array<std::string_view, 5> kCompressTypes{"none", "bz2", "gz", "lz4", "zst"};
constexpr std::array<std::string_view, 3> kChunkedRepoTypes{"gcs", "s3", "azure"};
constexpr Duration kMinimumRestorePointTimeout = std::chrono::minutes(30);

// The match is exact and case-sensitive: "gz" is found, "GZ" and "gzip" are not.
template <size_t N>
bool OneOf(const std::array<std::string_view, N>& names, std::string_view value) {
  return std::find(names.begin(), names.end(), value) != names.end();
}

// The range check of a byte size option: its parse error, or the option's
// own message when the size lies outside.
Error CheckSizeRange(const std::string& value, std::string_view minimum, std::string_view maximum,
                     const char* unsupported_format) {
  // Two kinds of refusal come back: an error when the size cannot be checked, and false when it
  // lies outside the range.
  Result<bool> in_range = ValidateByteSizeRange(value, minimum, maximum);
  if (!in_range.ok()) return in_range.error();
  if (!*in_range) return Error::New(Sprintf(unsupported_format, value));
  return {};
}

}  // namespace

Result<EngineOptions> ValidateAndMapFlags(const BackupOptions& options, const RepoTypeReader& read_repo_type) {
  EngineOptions engine;
  std::optional<std::string> repo_type;
  // Keeps the type after a successful read, so the buffer size and chunk size checks share one
  // read.
  auto repo = [&]() -> Result<std::string> {
    if (!repo_type) {
      Result<std::string> read = read_repo_type();
      if (!read.ok()) return read.error();
      repo_type = *read;
    }
    return *repo_type;
  };

  if (Error err = pgbackrest::MapNumberInRange("process-max", options.ProcessMax, 1, 999, engine)) return err;
  if (Error err = pgbackrest::MapBufferSize(options.BufferSize, repo, engine)) return err;

  if (!options.CompressType.empty()) {
    if (!OneOf(kCompressTypes, options.CompressType)) {
      return Error::New(Sprintf("compress-type value is not supported: %s", options.CompressType));
    }
    engine["compress-type"] = options.CompressType;
  }

  if (Error err = pgbackrest::MapNumberInRange("compress-level", options.CompressLevel, 1, 9, engine)) return err;
  if (Error err = pgbackrest::MapNumberInRange("compress-level-network", options.CompressLevelNetwork, 1, 9, engine)) {
    return err;
  }

  // Limit and size are looked at only with bundling on; otherwise neither reaches the engine.
  if (options.Bundle) {
    engine["repo1-bundle"] = "";
    if (!options.BundleLimit.empty()) {
      if (Error err = CheckSizeRange(options.BundleLimit, "8KiB", "1PiB", "bundle-limit value is not supported: %s")) {
        return err;
      }
      engine["repo1-bundle-limit"] = options.BundleLimit;
    }
    if (!options.BundleSize.empty()) {
      if (Error err = CheckSizeRange(options.BundleSize, "1MiB", "1PiB", "bundle-size value is not supported: %s")) {
        return err;
      }
      engine["repo1-bundle-size"] = options.BundleSize;
    }
  }

  // The repository type is judged before the size, so an unsupported repository is reported even
  // when the size is wrong too.
  if (!options.StorageUploadChunkSize.empty()) {
    Result<std::string> type = repo();
    if (!type.ok()) return type.error();
    if (!OneOf(kChunkedRepoTypes, *type)) {
      return Error::New(Sprintf("storage-upload-chunk-size is not supported for repo type %s", *type));
    }
    if (Error err = CheckSizeRange(options.StorageUploadChunkSize, "64KiB", "1TiB",
                                   "storage-upload-chunk-size value is not supported: %s")) {
      return err;
    }
    engine["repo1-storage-upload-chunk-size"] = options.StorageUploadChunkSize;
  }

  // This timeout is only checked, not added to the map. Exactly 30 minutes passes, 29 does not.
  if (options.CreateRestorePointTimeout < kMinimumRestorePointTimeout) {
    return Error::New("create-restore-point-timeout duration must be greater than or equal to 30m");
  }
  return engine;
}

}  // namespace savr::backup
