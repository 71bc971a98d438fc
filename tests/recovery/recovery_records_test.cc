/*
 * Checks the small files a restore keeps in the state directory and the lock that keeps two
 * recovery commands apart. The codec tests compare text and struct directly, while the fixture
 * tests write through the real functions into a state directory below `dir_` and read back from
 * there. Writers return an error that converts to bool, so ASSERT_FALSE on such a call means that
 * it succeeded. A test can replace hooks of `Sys()`, such as the one that tells whether a process
 * runs, to reach states a live process can't show.
 */
#include "recovery/recovery_records.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/format.h"
#include "common/system.h"
#include "recovery/restore_fixture.h"

namespace savr::recovery {
namespace {

using RecoveryRunTest = savr::testing::RestoreFixture;

// A record written by an earlier run reads back the same, and is written
// again byte for byte.
TEST(RestoreInProgressRecord, StoredTextDecodesAndEncodesAlike) {
  // The restore point carries the characters that YAML would misread without quotes: colon and
  // space, space and hash, and both kinds of quote. The text escapes only the double quote, and
  // the number stays bare.
  const std::string text =
      "pid: 4242\ntype: \"continuous\"\nlabel: \"20240131-101500F\"\nrestorepoint: \"20240201-080000R_a: b "
      "#c'\\\"\"\nstarttimestamp: \"2024-02-01 08:10:00\"\n";
  const RestoreInProgress record{4242, "continuous", "20240131-101500F", "20240201-080000R_a: b #c'\"",
                                 "2024-02-01 08:10:00"};
  Result<RestoreInProgress> got = DecodeRestoreInProgress(text);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, record);
  EXPECT_EQ(EncodeRestoreInProgress(record), text);
}

TEST_F(RecoveryRunTest, TheRecordReadsBackWithThisProcessAsItsHolder) {
  Result<std::optional<RestoreInProgress>> none = GetRestoreInProgress();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  // With no record there is nothing to refuse, so the returned error is empty.
  EXPECT_FALSE(RefuseUnfinishedRestore("promote"));

  // The state directory of a fresh recovery cluster may not exist yet.
  const RestoreInProgress written{0, "continuous", "20240131-101500F", "20240201-080000R_a: b #c'\"",
                                  "2024-02-01 08:10:00"};
  // The record is passed with Pid 0, yet 4242 or 0 is not what comes back: recording puts in the
  // id of the calling process, which `expected` takes over below.
  ASSERT_FALSE(RecordRestoreInProgress(written));
  Result<std::optional<RestoreInProgress>> got = GetRestoreInProgress();
  ASSERT_TRUE(got.ok() && *got) << (got.ok() ? "none" : got.error().Message());
  RestoreInProgress expected = written;
  expected.Pid = ::getpid();
  EXPECT_EQ(**got, expected);
  EXPECT_EQ(RestoreInProgressPath(), dir_ + "/home/state/savr_restore.running");

  ASSERT_FALSE(ClearRestoreInProgress());
  // A cleared record reads as a successful result holding an empty optional, the same answer as
  // before the first record.
  EXPECT_FALSE(*GetRestoreInProgress());
  EXPECT_FALSE(ClearRestoreInProgress()) << "clearing twice is no error";

  // A file that is there but holds a list instead of keys must be an error. Read as "no record",
  // it would let a damaged file pass for a finished restore.
  ASSERT_FALSE(Sys().WriteFileAtomic(RestoreInProgressPath(), "[not, a, record]\n", 0644));
  EXPECT_FALSE(GetRestoreInProgress().ok());
}

// The lock is the operating system's: a second taker is refused until the
// holder lets go, and the refusal names a restore only while its process runs.
TEST_F(RecoveryRunTest, TheLockRefusesASecondTakerNamingARunningRestore) {
  Result<std::unique_ptr<RecoveryLock>> first = RecoveryLock::Acquire();
  ASSERT_TRUE(first.ok()) << first.error().Message();
  const std::string refusal =
      "another savr restore, read-replica or promote command is running on this recovery cluster%s: wait until it ends";

  // Both takers live in this one process, so the refusal has to work between two handles and not
  // just between processes.
  Result<std::unique_ptr<RecoveryLock>> second = RecoveryLock::Acquire();
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().Is(ErrorKind::kAlreadyExists));
  EXPECT_EQ(second.error().Message(), Sprintf(refusal, ""));

  ASSERT_FALSE(RecordRestoreInProgress({0, "full", "20240131-101500F", "20240131-180000R", "2024-01-31 18:10:00"}));
  EXPECT_EQ(RecoveryLock::Acquire().error().Message(),
            Sprintf(refusal, Sprintf(" (the full restore to restore point 20240131-180000R, process %d)", ::getpid())));
  EXPECT_TRUE(RunningRestore());
  // The record stays on disk and the lock stays held; only the answer about the process changes.
  // The refusal therefore remains but no longer names the restore.
  Sys().ProcessRunning = [](int) { return false; };
  EXPECT_FALSE(RunningRestore()) << "a killed restore runs no more";
  EXPECT_EQ(RecoveryLock::Acquire().error().Message(), Sprintf(refusal, ""));

  // Dropping the owner releases the lock. The record of the dead restore is still there and
  // doesn't stop the next taker.
  first->reset();
  EXPECT_TRUE(RecoveryLock::Acquire().ok());
}

using RestoreStateFiles = savr::testing::RestoreFixture;

// Strings stay bare here, unlike in the record of a running restore, even with a single quote
// inside a word. The comparison is of the whole text, so a changed key order or quoting style
// fails too.
TEST(LastSuccessfulRecord, WritesTheKeysInOrderAndQuotesTimes) {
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
  // Empty text is refused instead of giving a record with empty fields, and so is a list where a
  // single string belongs.
  EXPECT_FALSE(DecodeLastSuccessful("").ok());
  EXPECT_FALSE(DecodeLastSuccessful("type: [full]\n").ok());
}

TEST_F(RestoreStateFiles, LastSuccessfulRestoreReadsBackAndIsReplacedWhole) {
  // The state directory of a fresh recovery cluster may not exist yet.
  ASSERT_FALSE(UpdateLastSuccessfulRestore("full", "20240131-101500F", "20240131-101800R", "2024-01-31 10:20:00",
                                           "2024-01-31 10:25:00"));
  // This restore point needs quoting to survive: bare, its " #c" would be read as a comment and
  // lost.
  const LastSuccessful next{"continuous", "20240131-101500F", "20240201-080000R_a: b #c", "2024-02-01 08:10:00",
                            "2024-02-01 08:11:00"};
  ASSERT_FALSE(
      UpdateLastSuccessfulRestore(next.Type, next.Label, next.RestorePoint, next.StartTimestamp, next.StopTimestamp));
  Result<LastSuccessful> got = GetLastSuccessfulRestore();
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, next);
  struct stat st {};
  ASSERT_EQ(stat(GetLastSuccessfulRestorePath().c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: the owner writes, others can read.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(GetLastSuccessfulRestorePath(), dir_ + "/home/state/savr_restore.last");
}

TEST_F(RestoreStateFiles, NoRecordSaysSoWithTheReadError) {
  Result<LastSuccessful> got = GetLastSuccessfulRestore();
  ASSERT_FALSE(got.ok());
  // The explanation comes first, and the failed open with its path follows on a line of its own.
  EXPECT_EQ(got.error().Message(),
            "Could not find any successful restore on this cluster. Restore has not been run on this cluster or a "
            "previous restore has failed.\nopen " +
                dir_ + "/home/state/savr_restore.last: no such file or directory");
}

// The marker's presence is the whole message, hence the size of 0; creating it also leaves one
// debug entry.
TEST_F(RestoreStateFiles, ErrorMarkerIsAnEmptyFile) {
  EXPECT_FALSE(IsRestoreError());
  ASSERT_FALSE(CreateRestoreErrorStateFile());
  EXPECT_TRUE(IsRestoreError());
  EXPECT_EQ(GetRestoreErrorFilePath(), dir_ + "/home/state/savr_restore.error");
  EXPECT_EQ(std::filesystem::file_size(GetRestoreErrorFilePath()), 0u);
  EXPECT_EQ(CountLogEntries("DEBUG", "creating restore error state file"), 1);
}

TEST_F(RestoreStateFiles, ReadReplicaMarkerInTheStateDirectory) {
  EXPECT_FALSE(IsReadReplicaEnabled());
  // An ofstream doesn't create missing directories, so without this step no marker would appear.
  MakeStateDir();
  std::ofstream(dir_ + "/home/state/read_replica");
  EXPECT_TRUE(IsReadReplicaEnabled());
}

}  // namespace
}  // namespace savr::recovery
