/*
 * Tests the lock that keeps two backups of one cluster apart, and the record kept with it. The
 * record names the holder's process, its label and the markers it dropped, so whoever takes the
 * lock after a killed backup finds what is still to be undone. The text format is tested first,
 * then the lock's life: acquire, save, release, and an empty save once nothing is left to undo.
 */
#include "backup/backup_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "backup/backup.h"
#include "backup/backup_state.h"
#include "common/format.h"
#include "support/state_dir_test.h"
#include "support/test_cluster.h"

namespace savr::backup {
namespace {

using testing::FakeCluster;
using ::testing::HasSubstr;
using testing::StateDirTest;

TEST(BackupRunRecordFile, ReadsBackWhatItWrote) {
  for (const BackupRunRecord& record :
       {BackupRunRecord{17, "", {}}, BackupRunRecord{4242, "20240101-120000F_20240102-130000I", {-1, 3}}}) {
    Result<BackupRunRecord> got = DecodeBackupRunRecord(EncodeBackupRunRecord(record));
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, record);
  }
}

// Records written by earlier runs read back the same, and are written again
// byte for byte.
TEST(BackupRunRecordFile, StoredTextsDecodeAndEncodeAlike) {
  // Fixed texts catch a change of format that a round trip would miss, since encoder and decoder
  // could change together.
  const struct {
    std::string text;
    BackupRunRecord record;
  } cases[] = {
      {"pid: 17\nlabel: \"\"\ndroppedmarkers: []\n", {17, "", {}}},
      {"pid: 4242\nlabel: \"20240101-120000F_20240102-130000I\"\ndroppedmarkers: [-1, 3]\n",
       {4242, "20240101-120000F_20240102-130000I", {-1, 3}}},
  };
  for (const auto& c : cases) {
    Result<BackupRunRecord> got = DecodeBackupRunRecord(c.text);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.record);
    EXPECT_EQ(EncodeBackupRunRecord(c.record), c.text);
  }
  // Empty text, a list in place of a mapping, words where numbers belong and a repeated key are
  // errors: a damaged record must not pass for one with nothing to undo.
  for (const char* unreadable : {"", "[1, 2]\n", "pid: one\n", "droppedmarkers: [a]\n", "pid: 1\npid: 2\n"}) {
    EXPECT_THAT(DecodeBackupRunRecord(unreadable).error().Message(), HasSubstr("unable to read backup run record: "))
        << unreadable;
  }
}

using BackupRunLockTest = StateDirTest;

std::unique_ptr<BackupRunLock> MustAcquire() {
  Result<std::unique_ptr<BackupRunLock>> lock = BackupRunLock::Acquire();
  // ASSERT macros need a function returning void, so the failure is added by hand and the caller
  // checks for null.
  if (!lock.ok()) ADD_FAILURE() << lock.error().Message();
  return lock.ok() ? std::move(*lock) : nullptr;
}

TEST_F(BackupRunLockTest, SecondBackupIsRefusedNamingTheFirst) {
  std::unique_ptr<BackupRunLock> first = MustAcquire();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->Leftover());
  Result<std::unique_ptr<BackupRunLock>> second = BackupRunLock::Acquire();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().Message(),
            Sprintf("a backup of this cluster is already running (process %d): wait until it ends, or follow it "
                    "with \"savr monitor backup\"",
                    ::getpid()));
  // The refusal still names the holding process although the pid given here is 0.
  ASSERT_FALSE(first->Save({0, "20240101-120000F", {}}));
  EXPECT_THAT(BackupRunLock::Acquire().error().Message(),
              HasSubstr(Sprintf("(process %d, backup label 20240101-120000F)", ::getpid())));
}

TEST_F(BackupRunLockTest, WorkLeftUndoneIsHandedToTheNextHolder) {
  {
    std::unique_ptr<BackupRunLock> killed = MustAcquire();
    ASSERT_TRUE(killed);
    // Content 1 stays recorded as dropped: destroying the lock gives it up but keeps the record.
    ASSERT_FALSE(killed->Save({0, "20240101-120000F", {1}}));
  }  // released as the end of its process would release it
  {
    std::unique_ptr<BackupRunLock> next = MustAcquire();
    ASSERT_TRUE(next && next->Leftover());
    EXPECT_EQ(next->Leftover()->Label, "20240101-120000F");
    EXPECT_EQ(next->Leftover()->DroppedMarkers, std::set<int>{1});
    // Still recorded, now under the new holder, until it is undone.
    Result<BackupRunRecord> recorded = DecodeBackupRunRecord(*Sys().ReadFile(BackupRunRecordPath()));
    ASSERT_TRUE(recorded.ok());
    EXPECT_EQ(*recorded, (BackupRunRecord{::getpid(), "20240101-120000F", {1}}));
    // An empty record says that nothing is left to undo; without it the file would outlast the
    // release, as in the first block, and the next holder would see a leftover again.
    ASSERT_FALSE(next->Save({}));
  }
  EXPECT_FALSE(Sys().PathExists(BackupRunRecordPath()));
  std::unique_ptr<BackupRunLock> after = MustAcquire();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->Leftover());
}

// A refused backup changed nothing, so its clean-up runs no command: the
// running backup's processes, backup and state file stay.
TEST_F(BackupRunLockTest, RefusedBackupCleansNothingUp) {
  // Commands go to the fake executor, where a clean-up that ran any would show in Runs or
  // LocalCommands.
  FakeCluster cluster;
  std::unique_ptr<BackupRunLock> running = MustAcquire();
  ASSERT_TRUE(running);
  ASSERT_FALSE(running->Save({0, "20240101-120000F", {}}));
  ASSERT_FALSE(WriteToRunningStateFile({"20240101-120000F", 99, {}}));
  BackupOptions options;
  options.Type = "full";
  EXPECT_THAT(DoBackup(options).Message(), HasSubstr("a backup of this cluster is already running"));
  Cleanup();
  EXPECT_TRUE(cluster.executor->Runs.empty());
  EXPECT_TRUE(cluster.executor->LocalCommands.empty());
  EXPECT_TRUE(IsBackupRunning());
}

}  // namespace
}  // namespace savr::backup
