/*
 * Checks how backup options become the key and value pairs for the engine, and which message a bad
 * option gives. Every test starts from Full() and supplies the repository type through a reader,
 * because some limits depend on that type; Repo also counts the reads. A refusal carries the first
 * problem found, so the order of the checks is part of what is tested.
 */
#include "backup/backup_flags.h"

#include <gtest/gtest.h>

namespace savr::backup {
namespace {

struct Repo {
  std::string type = "posix";
  int reads = 0;
  // The reader keeps a pointer to this object, so a Repo must outlive the call that is given its
  // reader.
  RepoTypeReader Reader() {
    return [this]() -> Result<std::string> {
      ++reads;
      return type;
    };
  }
};

BackupOptions Full() {
  BackupOptions o;
  o.Type = "full";
  return o;
}

TEST(ValidateAndMapFlags, DefaultsPassNothingAndReadNoConfiguration) {
  Repo repo;
  Result<EngineOptions> got = ValidateAndMapFlags(Full(), repo.Reader());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_TRUE(got->empty());
  // With nothing given that depends on the repository, its configuration must not be read at all.
  EXPECT_EQ(repo.reads, 0);
}

TEST(ValidateAndMapFlags, MapsGivenOptions) {
  BackupOptions o = Full();
  // 999 is the top of the range for process-max; 9 and 1 below are the two ends of the range for
  // the compress levels.
  o.ProcessMax = 999;
  o.BufferSize = "1MiB";
  o.CompressType = "zst";
  o.CompressLevel = 9;
  o.CompressLevelNetwork = 1;
  // A flag without a value: its key is passed with an empty string.
  o.Bundle = true;
  o.BundleLimit = "8KiB";
  o.BundleSize = "1MiB";
  o.StorageUploadChunkSize = "5MiB";
  Repo repo;
  repo.type = "s3";
  Result<EngineOptions> got = ValidateAndMapFlags(o, repo.Reader());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EngineOptions want{
      {"process-max", "999"},         {"buffer-size", "1MiB"},         {"compress-type", "zst"},
      {"compress-level", "9"},        {"compress-level-network", "1"}, {"repo1-bundle", ""},
      {"repo1-bundle-limit", "8KiB"}, {"repo1-bundle-size", "1MiB"},   {"repo1-storage-upload-chunk-size", "5MiB"}};
  EXPECT_EQ(*got, want);
  // Both the buffer size and the upload chunk size need the repository type, and one read serves
  // them.
  EXPECT_EQ(repo.reads, 1);
}

TEST(ValidateAndMapFlags, RefusesWithTheFirstProblem) {
  struct Case {
    const char* name;
    std::function<void(BackupOptions&)> set;
    std::string repo_type;
    std::string error;
  };
  // The rows around 2^32 guard against narrowing: cut to 32 bits, 4294967297 would be 1 and pass,
  // so the range must be checked at full width. The 3MiB row breaks two rules, the list of sizes
  // and the ddboost limit of 1MiB; the list is checked first and its message is returned.
  const Case cases[] =
      {
          {"process-max 1000", [](BackupOptions& o) { o.ProcessMax = 1000; }, "posix",
           "process-max is out of range, should be from 1 to 999"},
          {"process-max negative", [](BackupOptions& o) { o.ProcessMax = -1; }, "posix",
           "process-max is out of range, should be from 1 to 999"},
          {"process-max 2^32 + 1", [](BackupOptions& o) { o.ProcessMax = 4294967297; }, "posix",
           "process-max is out of range, should be from 1 to 999"},
          {"compress level 2^32 + 1", [](BackupOptions& o) { o.CompressLevel = 4294967297; }, "posix",
           "compress-level is out of range, should be from 1 to 9"},
          {"network compress level 2^32", [](BackupOptions& o) { o.CompressLevelNetwork = 4294967296; }, "posix",
           "compress-level-network is out of range, should be from 1 to 9"},
          {"buffer size not listed, before the repository is read", [](BackupOptions& o) { o.BufferSize = "3MiB"; },
           "ddboost", "provided buffer-size value is not supported: 3MiB"},
          {"buffer size above the ddboost limit", [](BackupOptions& o) { o.BufferSize = "2MiB"; }, "ddboost",
           "buffer-size should be less than or equal to 1MiB for repo-type \"ddboost\""},
          {"compress type", [](BackupOptions& o) { o.CompressType = "xz"; }, "posix",
           "compress-type value is not supported: xz"},
          {"compress level", [](BackupOptions& o) { o.CompressLevel = 10; }, "posix",
           "compress-level is out of range, should be from 1 to 9"},
          {"network compress level", [](BackupOptions& o) { o.CompressLevelNetwork = 10; }, "posix",
           "compress-level-network is out of range, should be from 1 to 9"},
          {"bundle limit below 8KiB",
           [](BackupOptions& o) {
    // Without Bundle the limit is ignored and this row would not be refused.
    o.Bundle = true;
    o.BundleLimit = "4KiB";
           },
           "posix", "bundle-limit value is not supported: 4KiB"},
          {"bundle size below 1MiB",
           [](BackupOptions& o) {
    o.Bundle = true;
    // One KiB short of 1MiB, which is 1024KiB.
    o.BundleSize = "1023KiB";
           },
           "posix", "bundle-size value is not supported: 1023KiB"},
             {"chunk size on posix", [](BackupOptions& o) { o.StorageUploadChunkSize = "5MiB"; }, "posix",
              "storage-upload-chunk-size is not supported for repo type posix"},
             {"chunk size too small", [](BackupOptions& o) { o.StorageUploadChunkSize = "32KiB"; }, "gcs",
              "storage-upload-chunk-size value is not supported: 32KiB"},
             {"restore point timeout 29m",
              [](BackupOptions& o) { o.CreateRestorePointTimeout = std::chrono::minutes(29); }, "posix",
              "create-restore-point-timeout duration must be greater than or equal to 30m"},
             {"order: process-max before compress type",
              [](BackupOptions& o) {
    // Two faults at once, set in the opposite order to the checks: process-max is reported
    // although the compress type was set first.
    o.CompressType = "xz";
    o.ProcessMax = 1000;
              },
              "posix", "process-max is out of range, should be from 1 to 999"},
      };
  for (const Case& c : cases) {
    BackupOptions o = Full();
    c.set(o);
    Repo repo;
    repo.type = c.repo_type;
    Result<EngineOptions> got = ValidateAndMapFlags(o, repo.Reader());
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().Message(), c.error) << c.name;
  }
}

TEST(ValidateAndMapFlags, AcceptsEdgesAndIgnoresBundleSizesWithoutBundle) {
  BackupOptions o = Full();
  o.BundleLimit = "4KiB";  // ignored: --bundle not given
  o.BufferSize = "1MiB";
  // Thirty minutes is the shortest timeout accepted, as 1MiB is the largest ddboost buffer. The
  // timeout is checked but not passed to the engine, so the buffer size alone comes out.
  o.CreateRestorePointTimeout = std::chrono::minutes(30);
  Repo repo;
  repo.type = "ddboost";
  Result<EngineOptions> got = ValidateAndMapFlags(o, repo.Reader());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, (EngineOptions{{"buffer-size", "1MiB"}}));
}

TEST(ValidateAndMapFlags, ReturnsTheRepositoryReadError) {
  BackupOptions o = Full();
  // A buffer size is enough to need the type, so the reader runs and its error is returned
  // unchanged.
  o.BufferSize = "64KiB";
  Result<EngineOptions> got =
      ValidateAndMapFlags(o, [] { return Result<std::string>(Error::New("could not get repo1-type from config")); });
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "could not get repo1-type from config");
}

}  // namespace
}  // namespace savr::backup
