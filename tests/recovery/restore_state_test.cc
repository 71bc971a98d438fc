/*
 * Checks the two state files a restore leaves behind: the record of the last successful one and
 * the marker of a failed one. The record is tested first as text, encoded and decoded, and then
 * through its file, which a later success replaces. The marker carries its meaning by existing at
 * all. Both are kept in the state directory under the test's own home.
 */
#include "recovery/restore_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "recovery/restore_fixture.h"

namespace savr::recovery {
namespace {

using RestoreStateFiles = savr::testing::RestoreFixture;

TEST(LastSuccessfulRecord, WritesTheKeysInOrderAndQuotesTimes) {
  // The fields are given in the order type, label, restore point, start, stop. Only the times are
  // quoted; a space and an inner quote leave the restore point's name valid as plain YAML.
  EXPECT_EQ(EncodeLastSuccessful({"incremental", "20240131-101500F", "20240131-101800R_probe two'x",
                                  "2024-01-31 10:20:00", "2024-01-31 10:25:09"}),
            "type: incremental\n"
            "label: 20240131-101500F\n"
            "restorepoint: 20240131-101800R_probe two'x\n"
            "starttimestamp: \"2024-01-31 10:20:00\"\n"
            "stoptimestamp: \"2024-01-31 10:25:09\"\n");
}

TEST(LastSuccessfulRecord, ReadsTheStoredText) {
  Result<LastSuccessful> got = DecodeLastSuccessful(
      "type: incremental\nlabel: 20240131-101500F\nrestorepoint: 20240131-101800R_probe two'x\n"
      "starttimestamp: \"2024-01-31 10:20:00\"\nstoptimestamp: \"2024-01-31 10:25:09\"\n");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, (LastSuccessful{"incremental", "20240131-101500F", "20240131-101800R_probe two'x",
                                  "2024-01-31 10:20:00", "2024-01-31 10:25:09"}));
  // Neither an empty text nor a list where a string belongs may pass for a record with blank
  // fields.
  EXPECT_FALSE(DecodeLastSuccessful("").ok());
  EXPECT_FALSE(DecodeLastSuccessful("type: [full]\n").ok());
}

TEST_F(RestoreStateFiles, LastSuccessfulRestoreReadsBackAndIsReplacedWhole) {
  // The state directory of a fresh recovery cluster may not exist yet.
  ASSERT_FALSE(UpdateLastSuccessfulRestore("full", "20240131-101500F", "20240131-101800R", "2024-01-31 10:20:00",
                                           "2024-01-31 10:25:00"));
  // Unquoted, the ": " in this name would read as a YAML key and the " #" as the start of a
  // comment, so it comes back whole only if the writer quotes it.
  const LastSuccessful next{"continuous", "20240131-101500F", "20240201-080000R_a: b #c", "2024-02-01 08:10:00",
                            "2024-02-01 08:11:00"};
  ASSERT_FALSE(
      UpdateLastSuccessfulRestore(next.Type, next.Label, next.RestorePoint, next.StartTimestamp, next.StopTimestamp));
  Result<LastSuccessful> got = GetLastSuccessfulRestore();
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // All five fields match the second write, so nothing of the first record is left.
  EXPECT_EQ(*got, next);
  struct stat st {};
  ASSERT_EQ(stat(GetLastSuccessfulRestorePath().c_str(), &st), 0);
  // The mask drops the file type bits. Others may read the record, but only its owner may write
  // it.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(GetLastSuccessfulRestorePath(), dir_ + "/home/state/savr_restore.last");
}

TEST_F(RestoreStateFiles, NoRecordSaysSoWithTheReadError) {
  Result<LastSuccessful> got = GetLastSuccessfulRestore();
  ASSERT_FALSE(got.ok());
  // The second line carries the read error with the full path, so a missing record can be told
  // from one that cannot be read.
  EXPECT_EQ(got.error().Message(),
            "Could not find any successful restore on this cluster. Restore has not been run on this cluster or a "
            "previous restore has failed.\nopen " +
                dir_ + "/home/state/savr_restore.last: no such file or directory");
}

TEST_F(RestoreStateFiles, ErrorMarkerIsAnEmptyFile) {
  EXPECT_FALSE(IsRestoreError());
  ASSERT_FALSE(CreateRestoreErrorStateFile());
  EXPECT_TRUE(IsRestoreError());
  EXPECT_EQ(GetRestoreErrorFilePath(), dir_ + "/home/state/savr_restore.error");
  // No reader may expect a reason in the marker, since its size is zero.
  EXPECT_EQ(std::filesystem::file_size(GetRestoreErrorFilePath()), 0u);
  EXPECT_EQ(CountLogEntries("DEBUG", "creating restore error state file"), 1);
}

}  // namespace
}  // namespace savr::recovery
