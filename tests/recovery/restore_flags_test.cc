/*
 * Checks how restore options become engine options, or which message refuses them. A table gives
 * type, options and repository type along with the expected outcome, and one loop runs it through
 * ValidateAndMapFlags. The repository type is handed in as a callback, so the tests can also count
 * how often it is asked for: just when a listed buffer size has to be checked against it.
 */
#include "recovery/restore_flags.h"

#include <gtest/gtest.h>

namespace savr::recovery {
namespace {

// `engine` and `error` exclude each other: a row with an error leaves the engine options
// unchecked. `repo_reads` is compared in both cases.
struct FlagCase {
  const char* name;
  std::string type;
  RestoreOptions options;
  std::string repo_type;
  EngineOptions engine;  // expected when `error` is empty
  std::string error;
  int repo_reads;
};

// Starts from default options, so a row names only what it changes and the rest counts as not
// given.
RestoreOptions With(std::function<void(RestoreOptions&)> set) {
  RestoreOptions options;
  set(options);
  return options;
}

TEST(ValidateAndMapFlags, MapsOrRefusesWithTheFirstProblem) {
  // The wrapping row asks for 4294967297 processes, which cut to 32 bits would be 1 and pass; the
  // range check has to come before any narrowing. Rows refused for an unlisted buffer size expect
  // 0 reads, as the value alone settles them.
  const FlagCase cases[] = {
      {"defaults add nothing", kRestoreFull, {}, "posix", {}, "", 0},
      {"incremental restores changed files only", kRestoreIncremental, {}, "posix", {{"delta", ""}}, "", 0},
      {"every option",
       kRestoreIncremental,
       With([](RestoreOptions& o) {
         // 999 and 9 are the highest values accepted; rows below show 1000 and 10 refused.
         o.ProcessMax = 999;
         o.BufferSize = "16MiB";
         o.CompressLevelNetwork = 9;
       }),
       "s3",
       {{"delta", ""}, {"process-max", "999"}, {"buffer-size", "16MiB"}, {"compress-level-network", "9"}},
       "",
       1},
      {"ddboost takes 1MiB",
       kRestoreFull,
       With([](RestoreOptions& o) { o.BufferSize = "1MiB"; }),
       "ddboost",
       {{"buffer-size", "1MiB"}},
       "",
       1},
      {"process-max 1000",
       kRestoreFull,
       With([](RestoreOptions& o) { o.ProcessMax = 1000; }),
       "posix",
       {},
       "process-max is out of range, should be from 1 to 999",
       0},
      {"process-max that would wrap into range",
       kRestoreFull,
       With([](RestoreOptions& o) { o.ProcessMax = (int64_t{1} << 32) + 1; }),
       "posix",
       {},
       "process-max is out of range, should be from 1 to 999",
       0},
      {"unlisted buffer size, before the repository is read",
       kRestoreFull,
       With([](RestoreOptions& o) { o.BufferSize = "3MiB"; }),
       "ddboost",
       {},
       "provided buffer-size value is not supported: 3MiB",
       0},
      {"buffer size is compared exactly",
       kRestoreFull,
       With([](RestoreOptions& o) { o.BufferSize = "1mib"; }),
       "posix",
       {},
       "provided buffer-size value is not supported: 1mib",
       0},
      {"ddboost above 1MiB",
       kRestoreFull,
       With([](RestoreOptions& o) { o.BufferSize = "2MiB"; }),
       "ddboost",
       {},
       "buffer-size should be less than or equal to 1MiB for repo-type \"ddboost\"",
       1},
      {"compress-level-network 10",
       kRestoreFull,
       With([](RestoreOptions& o) { o.CompressLevelNetwork = 10; }),
       "posix",
       {},
       "compress-level-network is out of range, should be from 1 to 9",
       0},
      {"compress-level-network negative",
       kRestoreFull,
       With([](RestoreOptions& o) { o.CompressLevelNetwork = -1; }),
       "posix",
       {},
       "compress-level-network is out of range, should be from 1 to 9",
       0},
  };
  for (const FlagCase& c : cases) {
    // Counted afresh for each row, since the callback adds to it by reference.
    int reads = 0;
    Result<EngineOptions> got = ValidateAndMapFlags(c.type, c.options, [&]() -> Result<std::string> {
      ++reads;
      return c.repo_type;
    });
    if (c.error.empty()) {
      // A failure here ends the whole test, because dereferencing a failed result below would be
      // wrong; the other checks let the remaining rows run.
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, c.engine) << c.name;
    } else {
      EXPECT_EQ(got.error().Message(), c.error) << c.name;
    }
    EXPECT_EQ(reads, c.repo_reads) << c.name;
  }
}

// The buffer size is set so that the repository type is asked for at all; without it the failing
// callback would not run. The message must come back with nothing added.
TEST(ValidateAndMapFlags, RepositoryReadErrorIsReturnedUnchanged) {
  Result<EngineOptions> got =
      ValidateAndMapFlags(kRestoreFull, With([](RestoreOptions& o) { o.BufferSize = "1MiB"; }),
                          []() -> Result<std::string> { return Error::New("could not get repo1-type from config"); });
  EXPECT_EQ(got.error().Message(), "could not get repo1-type from config");
}

}  // namespace
}  // namespace savr::recovery
