/*
 * Exercises the side that follows a backup from outside, reading the state file the backup writes
 * and drawing a bar per instance. GetClusterBackupState turns the state directory into a state, an
 * empty one once the backup has ended; ProgressUpdateLoop goes on until that end, another backup's
 * label, a vanished writer or an interrupt. Tests therefore arrange the files and the shutdown
 * flag first and then call the loop.
 */
#include "backup/backup_monitor.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/interrupt.h"
#include "support/state_dir_test.h"

namespace savr::backup {
namespace {

using testing::StateDirTest;

class BackupMonitorTest : public StateDirTest {
 protected:
  void SetUp() override {
    StateDirTest::SetUp();
    // The flag belongs to the process and not to the fixture, so an earlier test may have left it
    // set.
    ShutdownRequested() = false;
    out_ = std::tmpfile();
  }
  void TearDown() override {
    std::fclose(out_);
    StateDirTest::TearDown();
  }
  static ClusterBackupState Running(const std::string& label, std::vector<std::string> percents) {
    // Carries this test's own pid, a live process, because a state whose writer is gone is
    // refused. Index 0 of the percents is content -1.
    ClusterBackupState state{label, ::getpid(), {}};
    for (size_t i = 0; i < percents.size(); ++i) {
      state.BackupStates.push_back({static_cast<int>(i) - 1, "ok", "", percents[i]});
    }
    return state;
  }
  std::FILE* out_ = nullptr;
};

TEST_F(BackupMonitorTest, StateMustHoldEveryInstance) {
  ASSERT_FALSE(WriteToRunningStateFile(Running("20240101-120000F", {"", ""})));
  EXPECT_EQ(GetClusterBackupState(3).error().Message(),
            "Backup state file has incorrect number of segments: 2. Expected: 3.");
  Result<ClusterBackupState> got = GetClusterBackupState(2);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Label, "20240101-120000F");
}

TEST_F(BackupMonitorTest, AnEndedBackupGivesAnEmptyState) {
  Result<ClusterBackupState> complete = GetClusterBackupState(3);
  ASSERT_TRUE(complete.ok());
  EXPECT_TRUE(complete->Label.empty());
  // An error marker gives the same empty state as no files at all: the caller learns that the
  // backup ended, not how.
  ASSERT_FALSE(CreateErrorStateFile());
  Result<ClusterBackupState> failed = GetClusterBackupState(3);
  ASSERT_TRUE(failed.ok());
  EXPECT_TRUE(failed->Label.empty());
}

TEST_F(BackupMonitorTest, UpdateProgressRoundsAndKeepsCompletedBars) {
  BackupProgress progress(4, false, out_);
  // 45.5 rounds up to 46 and 45.49 down to 45; a blank counts as 0.
  ASSERT_FALSE(progress.UpdateProgress("L", 1, Running("L", {"45.5", "45.49", "100", " "}).BackupStates));
  EXPECT_EQ(progress.Bars().Value(0), 46);
  EXPECT_EQ(progress.Bars().Value(1), 45);
  EXPECT_TRUE(progress.Bars().Completed(2));
  EXPECT_EQ(progress.Bars().Value(3), 0);
  // The third bar reached 100 before, so the 10 is ignored and the bar does not run backwards.
  ASSERT_FALSE(progress.UpdateProgress("L", 1, Running("L", {"50", "50", "10", "7"}).BackupStates));
  EXPECT_EQ(progress.Bars().Value(2), 100);
  EXPECT_EQ(progress.Bars().Value(3), 7);
  Error err = progress.UpdateProgress("L", 1, Running("L", {"abc"}).BackupStates);
  EXPECT_EQ(err.Message(), "strconv.ParseFloat: parsing \"abc\": invalid syntax");
  progress.Stop();
}

TEST_F(BackupMonitorTest, LoopEndsWhenTheBackupCompletes) {
  ASSERT_FALSE(WriteToRunningStateFile(Running("L", {"10", "20"})));
  BackupProgress progress(2, false, out_);
  // With neither a running file nor an error marker the backup counts as complete, and both bars
  // end full although no 100 was ever read.
  std::filesystem::remove(GetRunningFilePath());
  EXPECT_FALSE(progress.ProgressUpdateLoop("L", Duration{0}));
  progress.WaitAllDrawnComplete();
  EXPECT_TRUE(progress.Bars().Completed(0));
  EXPECT_TRUE(progress.Bars().Completed(1));
}

TEST_F(BackupMonitorTest, LoopFailsOnANewBackupsLabel) {
  ASSERT_FALSE(WriteToRunningStateFile(Running("20240102-000000F", {"10", "20"})));
  BackupProgress progress(2, false, out_);
  EXPECT_EQ(progress.ProgressUpdateLoop("20240101-000000F", Duration{0}).Message(),
            "Backup state file has wrong backup label: 20240102-000000F. Expected: 20240101-000000F.");
}

// A backup killed without a chance to clean up leaves its running file: the
// monitor must say so and end instead of watching it for ever.
TEST_F(BackupMonitorTest, ARunningFileWhoseWriterIsGoneEndsTheMonitor) {
  pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  // _exit skips the exit handlers and the unflushed buffers inherited from the test process.
  if (writer == 0) ::_exit(0);
  // Until it is reaped, an exited child still holds its pid; after waitpid the number names no
  // process.
  ASSERT_EQ(::waitpid(writer, nullptr, 0), writer);
  ClusterBackupState orphaned = Running("L", {"10", "20"});
  orphaned.Pid = writer;
  ASSERT_FALSE(WriteToRunningStateFile(orphaned));
  const std::string message = "backup state file " + GetRunningFilePath() + " names process " + std::to_string(writer) +
                              ", which is no longer running: the backup ended without "
                              "completing";
  ASSERT_EQ(GetClusterBackupState(2).error().Message(), message);
  BackupProgress progress(2, false, out_);
  EXPECT_EQ(progress.ProgressUpdateLoop("L", Duration{0}).Message(), message);
  progress.Stop();
}

TEST_F(BackupMonitorTest, LoopStopsOnInterrupt) {
  ASSERT_FALSE(WriteToRunningStateFile(Running("L", {"10", "20"})));
  BackupProgress progress(2, false, out_);
  // Set while the running file still names a live backup, so the interrupt alone ends the loop.
  ShutdownRequested() = true;
  EXPECT_TRUE(progress.ProgressUpdateLoop("L", Duration{0}).Is(ErrorKind::kUserInterrupt));
  ShutdownRequested() = false;
}

}  // namespace
}  // namespace savr::backup
