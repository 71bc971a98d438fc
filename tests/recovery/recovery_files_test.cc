/*
 * Tests two file helpers on real files below a temporary home: the check for an empty directory,
 * and a write that creates or replaces a file.
 */
#include "recovery/recovery_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recovery/layout_fixture.h"

namespace savr::recovery {
namespace {

using ::testing::HasSubstr;
using RecoveryFilesTest = LayoutTest;

TEST_F(RecoveryFilesTest, DirectoryIsEmptyOnlyWithoutAnyEntry) {
  MakeHomeDir("stash");
  Result<bool> empty = IsDirEmpty(HomePath("stash"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(*empty);

  // A dot file counts as an entry, though a plain ls wouldn't show it. A missing directory is an
  // error, not an empty one.
  ASSERT_FALSE(Sys().WriteFileAtomic(HomePath("stash/.hidden"), "", 0644));
  empty = IsDirEmpty(HomePath("stash"));
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(*empty);

  EXPECT_THAT(IsDirEmpty(HomePath("missing")).error().Message(), HasSubstr("no such file or directory"));
}

TEST_F(RecoveryFilesTest, WriteCreatesOrTruncatesAndReportsEveryFailure) {
  std::string path = HomePath("file");
  ASSERT_FALSE(WriteContentsToFile(path, "a longer first text\n"));
  EXPECT_EQ(ModeOf(path), 0644u);
  // Shorter than the first text on purpose: without truncation the tail of the longer one would
  // remain.
  ASSERT_FALSE(WriteContentsToFile(path, "short\n"));
  EXPECT_EQ(*Sys().ReadFile(path), "short\n");

  EXPECT_THAT(WriteContentsToFile(HomePath("missing/file"), "x").Message(),
              HasSubstr("Unable to create or open file for writing"));
  // The device takes the open but no data: the loss must not pass for a write.
  EXPECT_THAT(WriteContentsToFile("/dev/full", "x").Message(), HasSubstr("no space left on device"));
}

}  // namespace
}  // namespace savr::recovery
