/*
 * Follows one restore's record and the recovery lock through their life: absent, written, read,
 * cleared, and held against a second taker. The two are separate: the lock decides who may go on,
 * and the record merely supplies the words that say who is in the way. Both are reached through
 * the fixture's own home directory, so the order of the calls within a test matters, as each step
 * builds on the files left by the one before.
 */
#include "recovery/recovery_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/format.h"
#include "common/system.h"
#include "recovery/restore_fixture.h"

namespace savr::recovery {
namespace {

using RecoveryRunTest = savr::testing::RestoreFixture;

// A record written by an earlier run reads back the same, and is written
// again byte for byte.
TEST(RestoreInProgressRecord, StoredTextDecodesAndEncodesAlike) {
  const std::string text =
      "pid: 4242\ntype: \"continuous\"\nlabel: \"20240131-101500F\"\nrestorepoint: \"20240201-080000R_a: b "
      "#c'\\\"\"\nstarttimestamp: \"2024-02-01 08:10:00\"\n";
  // Fields are given by position, so reordering the struct's members would silently swap strings
  // of the same type.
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
  EXPECT_FALSE(RefuseUnfinishedRestore("promote"));

  // The state directory of a fresh recovery cluster may not exist yet.
  const RestoreInProgress written{0, "continuous", "20240131-101500F", "20240201-080000R_a: b #c'\"",
                                  "2024-02-01 08:10:00"};
  ASSERT_FALSE(RecordRestoreInProgress(written));
  Result<std::optional<RestoreInProgress>> got = GetRestoreInProgress();
  // Two things are checked before the double dereference below: the read succeeded, and it found a
  // record.
  ASSERT_TRUE(got.ok() && *got) << (got.ok() ? "none" : got.error().Message());
  RestoreInProgress expected = written;
  expected.Pid = ::getpid();
  EXPECT_EQ(**got, expected);
  EXPECT_EQ(RestoreInProgressPath(), dir_ + "/home/state/savr_restore.running");

  ASSERT_FALSE(ClearRestoreInProgress());
  EXPECT_FALSE(*GetRestoreInProgress());
  EXPECT_FALSE(ClearRestoreInProgress()) << "clearing twice is no error";

  // Writing past the recording function is the way to get content that it would not produce
  // itself.
  ASSERT_FALSE(Sys().WriteFileAtomic(RestoreInProgressPath(), "[not, a, record]\n", 0644));
  EXPECT_FALSE(GetRestoreInProgress().ok());
}

// The lock is the operating system's: a second taker is refused until the
// holder lets go, and the refusal names a restore only while its process runs.
TEST_F(RecoveryRunTest, TheLockRefusesASecondTakerNamingARunningRestore) {
  Result<std::unique_ptr<RecoveryLock>> first = RecoveryLock::Acquire();
  ASSERT_TRUE(first.ok()) << first.error().Message();
  // The placeholder takes either nothing or a bracketed description with its own leading space, so
  // both forms read as one sentence.
  const std::string refusal =
      "another savr restore, read-replica or promote command is running on this recovery cluster%s: wait until it ends";

  Result<std::unique_ptr<RecoveryLock>> second = RecoveryLock::Acquire();
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().Is(ErrorKind::kAlreadyExists));
  EXPECT_EQ(second.error().Message(), Sprintf(refusal, ""));

  // Recorded while `first` holds the lock, as a running restore would. The next refusal can then
  // give type, restore point and process id.
  ASSERT_FALSE(RecordRestoreInProgress({0, "full", "20240131-101500F", "20240131-180000R", "2024-01-31 18:10:00"}));
  EXPECT_EQ(RecoveryLock::Acquire().error().Message(),
            Sprintf(refusal, Sprintf(" (the full restore to restore point 20240131-180000R, process %d)", ::getpid())));
  EXPECT_TRUE(RunningRestore());
  Sys().ProcessRunning = [](int) { return false; };
  EXPECT_FALSE(RunningRestore()) << "a killed restore runs no more";
  EXPECT_EQ(RecoveryLock::Acquire().error().Message(), Sprintf(refusal, ""));

  // `first` is a Result around the owning pointer; the arrow reaches the pointer, and resetting
  // that frees the lock.
  first->reset();
  EXPECT_TRUE(RecoveryLock::Acquire().ok());
}

}  // namespace
}  // namespace savr::recovery
