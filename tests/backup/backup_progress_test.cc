/*
 * Tests the loop that accompanies a running backup: it asks the instances for their status,
 * combines that with the commands that have ended and records the result in the running file.
 * GetClusterState is tested alone first; CheckAndSaveBackupProgress then runs against a fake
 * executor, a fake database and a completion slot. A failed command, a failover, a failing
 * archiver and an error from the run come back as backup errors, while an unreadable status is an
 * error of another kind. An interrupt returns no error but leaves the error marker.
 */
#include "backup/backup_progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "common/interrupt.h"
#include "support/fake_database.h"
#include "support/state_dir_test.h"
#include "support/test_cluster.h"

namespace savr::backup {
namespace {

using testing::ConnectionAnswering;
using testing::FakeCluster;
using testing::FakeExecutor;
using testing::StateDirTest;

// The status stands on the second line; an output of one line is refused, as the last test shows.
std::string StatusOutput(const std::string& line) { return "stanza: vtdb-segX\n    " + line + "\n    cipher: none\n"; }

// One command for each content of the test cluster, index 0 being content -1. Tests end one by
// hand with Finish, whose last two arguments, the error output and the error, come back in the
// failure message.
std::vector<cluster::ShellCommand> BackupCommands() {
  std::vector<cluster::ShellCommand> commands;
  for (int content : {-1, 0, 1}) {
    commands.push_back(cluster::NewShellCommand(cluster::ScopeIncludeCoordinator, content, "", {"true"}));
  }
  return commands;
}

TEST(GetClusterState, ShowsEndedInstancesComplete) {
  FakeCluster fake;
  fake.executor->OnCommand = [](const cluster::ShellCommand& command, size_t) {
    return FakeExecutor::Answer{
        StatusOutput(command.Content == 1 ? "status: ok" : "status: ok (backup/expire running - 45.67% complete)"), {}};
  };
  // The bool says whether the instance's command has ended. Content 0 has, so it shows 100
  // although its status still reads 45.67; content 1 reports nothing running and has not ended, so
  // its percentage stays empty.
  Result<std::vector<SegmentBackupState>> got = GetClusterState({{-1, false}, {0, true}, {1, false}});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, (std::vector<SegmentBackupState>{{-1, "ok", "backup/expire running", "45.67"},
                                                   {0, "ok", "backup/expire running", "100"},
                                                   {1, "ok", "", ""}}));
  // Three instances answered but the map names two: one the map does not know is an error and is
  // not skipped.
  EXPECT_EQ(GetClusterState({{-1, false}, {0, false}}).error().Message(),
            "content 1 not found in backup command status");
}

TEST(GetClusterState, ReportsFailedStatusReads) {
  FakeCluster fake;
  fake.executor->OnCommand = [](const cluster::ShellCommand& command, size_t) {
    return FakeExecutor::Answer{"", command.Content == 0 ? Error::New("exit status 1") : Error{}};
  };
  Result<std::vector<SegmentBackupState>> got = GetClusterState({{-1, false}, {0, false}, {1, false}});
  ASSERT_FALSE(got.ok());
  // rfind with position 0 matches at the start or not at all, so this tests the prefix and leaves
  // the rest open.
  EXPECT_EQ(got.error().Message().rfind("error occurred when getting backup status: Error occurred while running "
                                        "command \"info\" on the cluster: Could not get backup status\n",
                                        0),
            0u)
      << got.error().Message();
  EXPECT_NE(got.error().Message().find("contentId: 0"), std::string::npos);
}

class CheckAndSaveBackupProgressTest : public StateDirTest {
 protected:
  void SetUp() override {
    StateDirTest::SetUp();
    ShutdownRequested() = false;
    executor_->OnCommand = [](const cluster::ShellCommand&, size_t) {
      return FakeExecutor::Answer{StatusOutput("status: ok (backup/expire running - 12.50% complete)"), {}};
    };
    // Every rewrite of the running file is kept for the checks.
    Sys().WriteFileAtomic = [this, write = home_.Saved().WriteFileAtomic](const std::string& path,
                                                                          const std::string& content, mode_t mode) {
      // Writes to other paths are not kept, so an index into `written_` counts states of the
      // running file.
      if (path == GetRunningFilePath()) written_.push_back(content);
      return write(path, content, mode);
    };
  }
  void TearDown() override {
    ShutdownRequested() = false;
    StateDirTest::TearDown();
  }

  // The 3 is the count the query must return: an answer of "4" ends the backup as failed over. The
  // watch holds pointers to the connection and to fixture fields, which must outlive it. Archivers
  // is left for the archiver test to fill in.
  BackupWatch Watch(dbconn::DBConn& conn) {
    return BackupWatch{&conn, &commands_, "20240101-120000F", "SELECT count(*)", 3, &completion_, Duration{0}};
  }

  FakeCluster fake_;
  std::shared_ptr<FakeExecutor> executor_ = fake_.executor;
  std::vector<cluster::ShellCommand> commands_ = BackupCommands();
  // Takes the result of the run, an empty Error for success. The loop looks at it but leaves it in
  // the slot.
  pgbackrest::OneSlot<Error> completion_;
  std::vector<std::string> written_;
};

TEST_F(CheckAndSaveBackupProgressTest, RecordsProgressUntilTheRunEndsAndLeavesNoFiles) {
  std::ofstream(GetErrorFilePath()) << "";  // a stale marker of an earlier run
  dbconn::DBConn conn = ConnectionAnswering([] { return "3"; });
  // Ends content 0 without an error, so the state shows it at 100 while its status still says
  // 12.50.
  commands_[1].Finish("", "", {});
  // The run ends once the status has been read twice.
  executor_->OnCommand = [this](const cluster::ShellCommand&, size_t) {
    if (executor_->Runs.size() == 1) completion_.Put(Error{});  // the second read
    return FakeExecutor::Answer{StatusOutput("status: ok (backup/expire running - 12.50% complete)"), {}};
  };
  EXPECT_FALSE(CheckAndSaveBackupProgress(Watch(conn)));
  EXPECT_TRUE(IsBackupComplete());
  ASSERT_GE(written_.size(), 2u);
  // The first write comes before any status is recorded: the instances are listed with empty
  // fields, so a monitor finds the full number of them from the start.
  EXPECT_EQ(*DecodeClusterBackupState(written_[0]),
            (ClusterBackupState{"20240101-120000F", getpid(), {{-1, "", "", ""}, {0, "", "", ""}, {1, "", "", ""}}}));
  EXPECT_EQ(DecodeClusterBackupState(written_[1])->BackupStates,
            (std::vector<SegmentBackupState>{{-1, "ok", "backup/expire running", "12.50"},
                                             {0, "ok", "backup/expire running", "100"},
                                             {1, "ok", "backup/expire running", "12.50"}}));
  // The completion signal is left for the caller.
  EXPECT_TRUE(completion_.TryTake().has_value());
}

TEST_F(CheckAndSaveBackupProgressTest, EndsWithTheFirstFailedInstance) {
  dbconn::DBConn conn = ConnectionAnswering([] { return "3"; });
  // One failed command is enough: the other two have not ended and the completion slot is empty.
  commands_[2].Finish("", "disk full", Error::New("exit status 1"));
  Error err = CheckAndSaveBackupProgress(Watch(conn));
  EXPECT_TRUE(err.Is(ErrorKind::kBackupState));
  EXPECT_EQ(err.Message(), "backup failed with error: exit status 1: disk full");
  EXPECT_TRUE(IsBackupError());
  EXPECT_FALSE(IsBackupRunning());
}

TEST_F(CheckAndSaveBackupProgressTest, EndsWhenAPrimaryFailedOver) {
  dbconn::DBConn conn = ConnectionAnswering([] { return "4"; });
  Error err = CheckAndSaveBackupProgress(Watch(conn));
  EXPECT_EQ(err.Message(), "backup failed with error: One or more primaries have failed over");
  EXPECT_TRUE(IsBackupError());
  EXPECT_FALSE(IsBackupRunning());
}

TEST_F(CheckAndSaveBackupProgressTest, EndsWhenAnArchiverKeepsFailing) {
  setup::ScopedCurrentCluster seven{testing::ThreeInstances("/data"), {"7.3.0", {7, 3, 0}}};
  // Content 0's archiver fails three more times between reads; a minute passes between checks.
  int failures = 0;
  // Start reads 0 failures as the baseline, the first check 3 and the second 6. The clock below
  // jumps 61 s at each reading, so the second check finds the archiver failing again after more
  // than a minute and reports 6 - 0 = 6.
  dbconn::DBConn conn = testing::FakeDriver::Open(
      std::make_shared<testing::FakeDriver>([&failures](const dbconn::Sql& statement) -> Result<dbconn::Rows> {
        // Other statements get the expected count of 3, or the backup would end as failed over
        // instead.
        if (statement.Text.find("vt_stat_archiver") == std::string::npos) return testing::OneValue("count", "3");
        dbconn::Rows rows = testing::TextRows(
            {"vt_segment_id", "failed_count", "last_failed_wal", "last_failed_time", "failing"},
            {{"-1", "0", "", "", "f"},
             {"0", std::to_string(failures), "000000010000000000000004", "2026-12-18 03:40:00+00", "t"},
             {"1", "0", "", "", "f"}});
        failures += 3;
        return rows;
      }));
  auto now = std::chrono::system_clock::now();
  Sys().Now = [&now] { return now += std::chrono::seconds(61); };
  // Has to run before the loop, since it takes the baseline that failures are counted from.
  ArchiverWatch archivers = ArchiverWatch::Start(conn);
  BackupWatch watch = Watch(conn);
  watch.Archivers = &archivers;
  Error err = CheckAndSaveBackupProgress(watch);
  EXPECT_TRUE(err.Is(ErrorKind::kBackupState));
  EXPECT_EQ(err.Message(),
            "backup failed with error: WAL file 000000010000000000000004 of content 0 (host sdw1, port 6000) cannot be "
            "archived: its archiver failed 6 times since the backup started, the last at 2026-12-18 03:40:00+00, and "
            "archived nothing since; the engine's message is in the instance's server log");
  EXPECT_TRUE(IsBackupError());
  EXPECT_FALSE(IsBackupRunning());
}

TEST_F(CheckAndSaveBackupProgressTest, AnUnexpectedRunFailureEndsIt) {
  dbconn::DBConn conn = ConnectionAnswering([] { return "3"; });
  // No command has ended, so the error reaches the caller from the slot alone.
  completion_.Put(Error::New("panic with error: boom, stack trace: -"));
  Error err = CheckAndSaveBackupProgress(Watch(conn));
  EXPECT_TRUE(err.Is(ErrorKind::kBackupState));
  EXPECT_EQ(err.Message(), "backup failed with error: panic with error: boom, stack trace: -");
}

TEST_F(CheckAndSaveBackupProgressTest, AnInterruptLeavesTheErrorMarkerOnly) {
  dbconn::DBConn conn = ConnectionAnswering([] { return "3"; });
  ShutdownRequested() = true;
  EXPECT_FALSE(CheckAndSaveBackupProgress(Watch(conn)));
  EXPECT_TRUE(IsBackupError());
  EXPECT_FALSE(IsBackupRunning());
}

// The interrupt kills the engines, so the run may have ended by the time the
// loop looks: the backup was still interrupted, and its marker is left.
TEST_F(CheckAndSaveBackupProgressTest, AnInterruptWinsOverTheEndOfTheRunItStopped) {
  dbconn::DBConn conn = ConnectionAnswering([] { return "3"; });
  for (Error end : {Error{}, Error::New("signal: terminated")}) {
    // Otherwise the marker left by the first round would satisfy the check in the second.
    std::filesystem::remove(GetErrorFilePath());
    ShutdownRequested() = true;
    completion_.Put(end);
    EXPECT_FALSE(CheckAndSaveBackupProgress(Watch(conn))) << end.Message();
    EXPECT_TRUE(IsBackupError()) << end.Message();
    EXPECT_FALSE(IsBackupRunning());
    // Empties the slot before the next round puts its own result in.
    completion_.TryTake();
  }
}

TEST_F(CheckAndSaveBackupProgressTest, StatusReadFailuresAreStateErrors) {
  dbconn::DBConn conn = ConnectionAnswering([] { return "3"; });
  executor_->OnCommand = [](const cluster::ShellCommand&, size_t) {
    // The command itself succeeds; its output is what cannot be parsed. No part of the backup has
    // failed, so the error is not of kind kBackupState and a caller can tell the two apart. The
    // running file is removed all the same.
    return FakeExecutor::Answer{"stanza: only one line"};
  };
  Error err = CheckAndSaveBackupProgress(Watch(conn));
  EXPECT_FALSE(err.Is(ErrorKind::kBackupState));
  EXPECT_EQ(err.Message(),
            "unable to write backup state: can't get repository status: content -1 printed \"stanza: only one line\", "
            "and on standard error \"\"");
  EXPECT_FALSE(IsBackupRunning());
}

}  // namespace
}  // namespace savr::backup
