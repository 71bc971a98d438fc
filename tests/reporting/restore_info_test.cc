/*
 * Checks what is reported about the last restore and the recovery cluster, as text from
 * RestoreInfoReport and as JSON or Prometheus metrics from RestoreStatusReport. Small files under
 * state/ tell the report about the last, failed or unfinished restore and about read replica mode,
 * while the fake executor and the fake driver answer the commands and queries. A stopped cluster
 * is judged by its control data and a read replica by its replay positions. Each test therefore
 * arranges files and fakes first and asks for the report last, since the report reads them when it
 * is called.
 */
#include "reporting/restore_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recovery/read_replica_conn.h"
#include "recovery/recovery_config.h"
#include "recovery/recovery_records.h"
#include "recovery/restore_display.h"
#include "recovery/stored_config.h"
#include "recovery/takeover_fixture.h"
#include "restore_point/metadata_file.h"
#include "support/fake_database.h"

namespace savr::reporting {
namespace {

using ::testing::HasSubstr;

// The digits are hexadecimal: timeline, log and file within the log, eight each. This is file 5 of
// log 2, the checkpoint below is file 48 (hex 30) of log 1, and both are on timeline 1.
constexpr char kArchived[] = "000000010000000200000005";
constexpr char kCheckpoint[] = "000000010000000100000030";

const std::string kHeader =
    "\nCurrent Restore Info\n-----------------------------\n"
    " Segment ID |  Lag  |     Latest archived WAL    |     Last replayed WAL\n" +
    std::string(76, '-') + "\n";

// The widths and blanks must match the report exactly, because whole reports are compared as
// strings.
std::string Row(int content, int lag, const std::string& archived, const std::string& replayed) {
  return Sprintf("   %4d     | %4d  |  %s  |  %s\n", content, lag, archived, replayed);
}

// A restored recovery cluster: the repository's newest archived file and
// the instances' checkpoints answered by the fake executor, the read
// replica's replay positions by the fake driver.
class RestoreInfoTest : public testing::TakeoverTest {
 public:
  void SetUp() override {
    // The base class comes first: the fake executor and the paths used below are its own.
    TakeoverTest::SetUp();
    // The default driver is shared by the whole process. The former one is kept so that TearDown
    // can put it back, otherwise later tests would talk to this fake.
    previous_driver_ = dbconn::SetDefaultDriver(driver_);
    RecordLastRestore();
    fake_->OnCommand = [](const cluster::ShellCommand& command, size_t) -> testing::FakeExecutor::Answer {
      if (command.CommandString.find("repo-ls") != std::string::npos) {
        // Two files are listed, and the report has to pick number 5 over number 4 and cut off the
        // checksum and ".gz" suffix.
        return {Sprintf("0000000100000002/%s-0123456789abcdef.gz\n0000000100000002/000000010000000200000004.gz\n",
                        kArchived)};
      }
      // Here the answer is only the name of the checkpoint's WAL file with a line break. The JSON
      // tests answer with several lines of control data instead.
      if (command.CommandString.find("pg_controldata") != std::string::npos) return {std::string(kCheckpoint) + "\n"};
      return {};
    };
  }
  void TearDown() override {
    dbconn::SetDefaultDriver(previous_driver_);
    TakeoverTest::TearDown();
  }
  // Also called by the Failures test, which needs the record back after a case has removed it. The
  // type is stored in its short form, while kStatus expects "incremental".
  void RecordLastRestore() const {
    Write(Path("state/savr_restore.last"),
          "type: incr\nlabel: 20261216-100000F\nrestorepoint: 20261216-101010R\nstarttimestamp: \"2026-12-16 "
          "10:20:00\"\nstoptimestamp: \"2026-12-16 10:25:00\"\n");
  }
  // Tells whether the executor was asked for control data on any instance, so that a test can
  // prove the replica path did without it.
  bool RanControlData() const {
    for (const cluster::ShellCommand& command : fake_->ClusterCommands()) {
      if (command.CommandString.find("pg_controldata") != std::string::npos) return true;
    }
    return false;
  }

  const std::string kStatus =
      "\nLatest Completed Restore Info\n-----------------------------\nRestore type:\tincremental\n"
      "Restore point:\t20261216-101010R\nBackup label:\t20261216-100000F\nRestore start:\t2026-12-16 10:20:00\n"
      "Restore stop:\t2026-12-16 10:25:00\n";
  std::shared_ptr<testing::FakeDriver> driver_ = std::make_shared<testing::FakeDriver>();
  std::shared_ptr<dbconn::Driver> previous_driver_;
};

TEST_F(RestoreInfoTest, StoppedClusterLagComesFromTheCheckpoints) {
  Result<std::string> report = RestoreInfoReport();

  ASSERT_TRUE(report.ok()) << report.error().Message();
  // 2 x 64 + 5 - (1 x 64 + 48) files behind on every instance.
  EXPECT_EQ(*report, kStatus + kHeader + Row(-1, 21, kArchived, kCheckpoint) + Row(0, 21, kArchived, kCheckpoint) +
                         Row(1, 21, kArchived, kCheckpoint));
  // A stopped cluster cannot answer queries, so none may have been sent.
  EXPECT_TRUE(driver_->texts.empty());
}

TEST_F(RestoreInfoTest, ReadReplicaLagComesFromTheReplayPositions) {
  // The mere presence of this file turns on read replica mode; it is written empty.
  Write(Path("state/read_replica"), "");
  // A WAL file covers hex 4000000 bytes, and a position exactly on a boundary counts as the end of
  // the file before it. So 2/0 gives file 63 of log 1 and a lag of 133 - 127 = 6, and 2/14000000
  // gives file 4 of log 2 and a lag of 1. One byte past a boundary, 1/C0000001 already belongs to
  // file 48, a lag of 21.
  driver_->answers.insert_or_assign(
      recovery::kReplayPositionQuery,
      dbconn::Rows{{"content_id", "timeline_id", "replay_lsn", "replay_paused"},
                   {{"-1", "1", "2/0", "t"}, {"0", "1", "1/C0000001", "f"}, {"1", "1", "2/14000000", "t"}}});

  Result<std::string> report = RestoreInfoReport();

  ASSERT_TRUE(report.ok()) << report.error().Message();
  EXPECT_EQ(*report, kStatus + kHeader + Row(-1, 6, kArchived, "00000001000000010000003F") +
                         Row(0, 21, kArchived, kCheckpoint) + Row(1, 1, kArchived, "000000010000000200000004"));
  EXPECT_FALSE(RanControlData());
}

TEST_F(RestoreInfoTest, PromotedClusterShowsTheStatusAndWhyThereIsNoLag) {
  // Without recovery.signal in the directory of content -1 the cluster counts as promoted. This is
  // a successful report with an explanation, not an error.
  ASSERT_FALSE(Sys().RemoveFile(Dir(-1) + "/recovery.signal"));

  Result<std::string> report = RestoreInfoReport();

  ASSERT_TRUE(report.ok()) << report.error().Message();
  EXPECT_EQ(*report,
            kStatus + "\nCannot print the restore progress information since the cluster is not in recovery.\n");
}

// pg_controldata of an instance stopped where a restore leaves it, with
// its minimum recovery ending location.
std::string ControlData(const std::string& state, const std::string& min_recovery_end) {
  // The checkpoint lines are the same for each instance, so the replayed file and the lag stay
  // fixed while a test varies the state and the recovery end.
  return "pg_control version number:            1300\n"
         "Database cluster state:               " +
         state +
         "\n"
         "Latest checkpoint's REDO location:    1/C0000028\n"
         "Latest checkpoint's REDO WAL file:    000000010000000100000030\n"
         "Minimum recovery ending location:     " +
         min_recovery_end + "\n";
}

// The restore point of the last restore at 1/C0000100 on every instance,
// with the WAL switch after it at 1/C4000000.
class RestoreInfoJsonTest : public RestoreInfoTest {
 public:
  void SetUp() override {
    RestoreInfoTest::SetUp();
    // These names match the ones RecordLastRestore wrote, so the metadata served below describes
    // the restore point of the last restore.
    target_.RestorePointName = "20261216-101010R";
    target_.BackupLabel = "20261216-100000F";
    // The first position is the restore point itself and the second the WAL switch after it.
    // Together they bound the range in which an instance can be said to stand at the point.
    for (const char* content : {"-1", "0", "1"}) target_.Metadata[content] = {"1/C0000100", "1/C4000000", "", 1};
    // The metadata is built from target_ when the command runs, so a test may still change target_
    // after SetUp.
    fake_->OnLocal = [this](const std::string& text) -> cluster::LocalOutput {
      if (text == "postgres --vt-version") return {version_, {}};
      if (text.find("repo-ls") != std::string::npos) return {"20261216-100000F/20261216-101010R\n", {}};
      if (text.find("repo-get") != std::string::npos)
        return {restore_point::MarshalRestorePointMetadataFile(target_), {}};
      return {};
    };
  }
  // The control data of each instance, by content.
  void Stopped(std::map<int, std::string> control) {
    fake_->OnCommand = [control](const cluster::ShellCommand& command, size_t) -> testing::FakeExecutor::Answer {
      if (command.CommandString.find("repo-ls") != std::string::npos) {
        return {Sprintf("0000000100000002/%s-0123456789abcdef.gz\n", kArchived)};
      }
      return {control.at(command.Content)};
    };
  }
  nlohmann::json Document() {
    Result<std::string> text = RestoreStatusReport({OutputKind::kJson, ""});
    // An ASSERT cannot be used in a function that returns a value. On failure the error is
    // recorded and a null document is returned, so parsing is not attempted.
    EXPECT_TRUE(text.ok()) << text.error().Message();
    return text.ok() ? nlohmann::json::parse(*text) : nlohmann::json();
  }
  restore_point::RestorePointMetadataFile target_;
};

TEST_F(RestoreInfoJsonTest, JsonDocumentOfAStoppedCluster) {
  // Content -1 ends recovery exactly at the point, 1/C0000100, which counts as being there.
  // Content 1 gives only its state, without a checkpoint file.
  Stopped({{-1, ControlData("shut down in recovery", "1/C0000100")},
           // Stopped in recovery before the point (a fast stop, a reboot): not at it.
           {0, ControlData("shut down in recovery", "1/B0000000")},
           {1, "Database cluster state:               in archive recovery\n"}});

  nlohmann::json document = Document();

  EXPECT_EQ(document["version"], 1);
  EXPECT_EQ(document["last_restore"], nlohmann::json::parse(R"({"type":"incremental",
      "restore_point":"20261216-101010R","backup_label":"20261216-100000F",
      "start":"2026-12-16 10:20:00","stop":"2026-12-16 10:25:00"})"));
  EXPECT_EQ(document["last_restore_failed"], false);
  EXPECT_TRUE(document["unfinished_restore"].is_null());
  EXPECT_TRUE(document["progress"].is_null());
  EXPECT_EQ(document["in_recovery"], true);
  EXPECT_EQ(document["promoted"], false);
  EXPECT_EQ(document["read_replica"], false);
  ASSERT_EQ(document["instances"].size(), 3u);
  // The replay position shown is the checkpoint's, 1/C0000028, which lies before the restore
  // point. The instance is still at the point, because that is judged by the minimum recovery
  // ending location.
  EXPECT_EQ(document["instances"][0], nlohmann::json::parse(Sprintf(R"({"content":-1,
      "state":"shut down in recovery","replay_lsn":"1/C0000028","replayed_wal":"%s",
      "at_restore_point":true,"latest_archived_wal":"%s","lag_files":21})",
                                                                    kCheckpoint, kArchived)));
  EXPECT_EQ(document["instances"][1]["state"], "shut down in recovery");
  EXPECT_EQ(document["instances"][1]["at_restore_point"], false);
  // Still replaying: not at its restore point, and no replayed file to count from.
  EXPECT_EQ(document["instances"][2]["state"], "in archive recovery");
  EXPECT_EQ(document["instances"][2]["at_restore_point"], false);
  EXPECT_TRUE(document["instances"][2]["lag_files"].is_null());
  // The missing WAL file name becomes an error on this instance alone, and the rest of the
  // document is still produced.
  EXPECT_THAT(document["instances"][2]["lag_error"].get<std::string>(), HasSubstr("expected 24"));

  // A restore point that cannot be read proves nothing either way.
  fake_->OnLocal = [this](const std::string& text) -> cluster::LocalOutput {
    // Only the version is still answered. The repository listing and the metadata come back empty,
    // so the position of the point is unknown.
    return {text == "postgres --vt-version" ? version_ : "", {}};
  };
  EXPECT_TRUE(Document()["instances"][0]["at_restore_point"].is_null());
}

// --output prometheus --metrics-file: the same findings as metrics, in the
// file, with nothing left to print.
TEST_F(RestoreInfoJsonTest, MetricsWrittenToTheMetricsFile) {
  // Content 1 stopped before the point, and this one instance makes the value for the whole
  // cluster 0.
  Stopped({{-1, ControlData("shut down in recovery", "1/C0000100")},
           {0, ControlData("shut down in recovery", "1/C0000100")},
           {1, ControlData("shut down in recovery", "1/B0000000")}});

  Result<std::string> printed = RestoreStatusReport({OutputKind::kPrometheus, Path("savr_restore.prom")});

  ASSERT_TRUE(printed.ok()) << printed.error().Message();
  EXPECT_EQ(*printed, "");
  Result<std::string> metrics = Sys().ReadFile(Path("savr_restore.prom"));
  ASSERT_TRUE(metrics.ok());
  EXPECT_THAT(*metrics, HasSubstr("\nsavr_recovery_lag_files{content=\"-1\"} 21\n"));
  EXPECT_THAT(*metrics, HasSubstr("\nsavr_recovery_at_restore_point{content=\"1\"} 0\n"));
  EXPECT_THAT(*metrics, HasSubstr("\nsavr_recovery_all_at_restore_point 0\n"));
}

// After a failed continuous restore the last successful restore is still
// the one described, but the document says the last run failed and which
// restore is unfinished; instances moved on towards its point are not at
// the last restore's.
TEST_F(RestoreInfoJsonTest, JsonDocumentAfterAFailedRestore) {
  ASSERT_FALSE(recovery::RecordRestoreInProgress(
      {0, "continuous", "20261216-100000F", "20261216-111111R", "2026-12-16 11:20:00"}));
  // The presence of this file marks the last run as failed; the record of the last successful
  // restore is left in place.
  Write(Path("state/savr_restore.error"), "");
  // Content -1 is still exactly at the old point. The other two ended at 1/D0000000 and
  // 1/E0000028, beyond the WAL switch at 1/C4000000, so they have left it.
  Stopped({{-1, ControlData("shut down in recovery", "1/C0000100")},
           {0, ControlData("shut down in recovery", "1/D0000000")},
           {1, ControlData("shut down in recovery", "1/E0000028")}});

  nlohmann::json document = Document();

  EXPECT_EQ(document["last_restore"]["restore_point"], "20261216-101010R");
  EXPECT_EQ(document["last_restore_failed"], true);
  EXPECT_EQ(document["unfinished_restore"], nlohmann::json::parse(R"({"type":"continuous",
      "restore_point":"20261216-111111R","backup_label":"20261216-100000F","start":"2026-12-16 11:20:00"})"));
  EXPECT_EQ(document["instances"][0]["at_restore_point"], true);
  EXPECT_EQ(document["instances"][1]["at_restore_point"], false);
  EXPECT_EQ(document["instances"][2]["at_restore_point"], false);
}

// While a restore runs, its progress as its process last wrote it.
TEST_F(RestoreInfoJsonTest, JsonDocumentWhileARestoreRuns) {
  ASSERT_FALSE(recovery::RecordRestoreInProgress(
      {0, "incremental", "20261216-100000F", "20261216-111111R", "2026-12-16 11:20:00"}));
  const nlohmann::json progress = {{"done_percent", 40}, {"time_left_seconds", 75}};
  // The pid is that of the test itself, a process certain to be running while the report is made.
  // Only the inner "progress" object is expected in the document.
  Write(recovery::RestoreProgressPath(), nlohmann::json{{"pid", Sys().Getpid()}, {"progress", progress}}.dump());
  Stopped({{-1, ControlData("shut down in recovery", "1/C0000100")},
           {0, "Database cluster state:               in archive recovery\n"},
           {1, "Database cluster state:               in archive recovery\n"}});

  EXPECT_EQ(Document()["progress"], progress);
}

// A running read replica stands at the point only paused between the point
// and the WAL switch after it.
TEST_F(RestoreInfoJsonTest, JsonDocumentOfAReadReplica) {
  Write(Path("state/read_replica"), "");
  Stopped({{-1, ControlData("in archive recovery", "")},
           {0, ControlData("in archive recovery", "")},
           {1, ControlData("in archive recovery", "")}});
  // Content -1 is paused at 1/C0000130, a little past the point but before the switch. Content 0
  // is exactly at the point but not paused, so it may move on. Content 1 shows that the upper
  // bound is exclusive.
  driver_->answers.insert_or_assign(
      recovery::kReplayPositionQuery,
      dbconn::Rows{{"content_id", "timeline_id", "replay_lsn", "replay_paused"},
                   {{"-1", "1", "1/C0000130", "t"}, {"0", "1", "1/C0000100", "f"}, {"1", "1", "1/C4000000", "t"}}});

  nlohmann::json document = Document();

  ASSERT_EQ(document["instances"].size(), 3u);
  EXPECT_EQ(document["instances"][0]["at_restore_point"], true);
  EXPECT_EQ(document["instances"][1]["at_restore_point"], false);  // still replaying
  EXPECT_EQ(document["instances"][2]["at_restore_point"], false);  // at the WAL switch: past the point
}

TEST_F(RestoreInfoTest, JsonDocumentOfAPromotedCluster) {
  ASSERT_FALSE(Sys().RemoveFile(Dir(-1) + "/recovery.signal"));
  Result<std::string> text = RestoreStatusReport({OutputKind::kJson, ""});
  ASSERT_TRUE(text.ok()) << text.error().Message();
  nlohmann::json document = nlohmann::json::parse(*text);
  EXPECT_EQ(document["promoted"], true);
  EXPECT_EQ(document["in_recovery"], false);
  // An empty array, not null, so a reader can loop over the instances without a special case.
  EXPECT_EQ(document["instances"], nlohmann::json::array());
}

TEST_F(RestoreInfoTest, Failures) {
  struct Case {
    std::string name;
    std::function<void(RestoreInfoTest&)> arrange;
    std::string error;
  };
  for (const Case& c :
       std::vector<Case>{
           {"not configured",
            [](RestoreInfoTest& t) { ASSERT_FALSE(Sys().RemoveFile(t.Path("current-restore-config.yml"))); },
            "configure restore command needs to be run first"},
           {"no successful restore",
            [](RestoreInfoTest& t) { ASSERT_FALSE(Sys().RemoveFile(t.Path("state/savr_restore.last"))); },
            "Could not find any successful restore on this cluster."},
           {"nothing archived yet",
            [](RestoreInfoTest& t) {
    t.fake_->OnCommand = [](const cluster::ShellCommand& command, size_t) -> testing::FakeExecutor::Answer {
      // The repository listing is empty while the checkpoints are still answered, so the failure
      // comes from the archived file name of 0 characters.
      return {command.CommandString.find("pg_controldata") != std::string::npos ? kCheckpoint : ""};
    };
            },
            "unable to convert string to WAL segment file: string contains 0 characters, expected 24"},
           {"replica unreachable",
            [](RestoreInfoTest& t) {
    t.Write(t.Path("state/read_replica"), "");
    t.driver_->refuse = [](const std::string&) { return Error::New("connection refused"); };
            },
            "could not connect to recovery cluster: connection refused"},
  }) {  // the last case leaves Read Replica mode on
    // Lays out the files anew before each case, because the earlier cases removed some of them.
    Layout();
    RecordLastRestore();
    c.arrange(*this);
    Result<std::string> report = RestoreInfoReport();
    ASSERT_FALSE(report.ok()) << c.name;
    EXPECT_THAT(report.error().Message(), ::testing::StartsWith(c.error)) << c.name;
  }
}

class LagTableTest : public testing::TakeoverTest {
 public:
  // These tests call the table function directly and not through RestoreInfoReport, so the version
  // and the stored cluster configuration are loaded here.
  void SetUp() override {
    TakeoverTest::SetUp();
    setup::VTDBVersion() = {"7.3.0", {7, 3, 0}};
    ASSERT_TRUE(recovery::ConfigureFromStoredRecoveryClusterConfig().ok());
  }
};

TEST_F(LagTableTest, LaterTimelineOfTheReplayedFileFails) {
  std::map<int, std::string> archived = {{-1, kArchived}, {0, kArchived}, {1, kArchived}};
  // Content 0 has replayed a file of timeline 2 while the newest archived one is of timeline 1.
  // Counting files across timelines would give a meaningless lag, so this one instance fails the
  // whole table.
  std::map<int, std::string> replayed = {{-1, kCheckpoint}, {0, "000000020000000100000030"}, {1, kCheckpoint}};
  Result<std::string> table = FormatDetailedInfoRestoreOutput(archived, replayed);
  ASSERT_FALSE(table.ok());
  EXPECT_THAT(table.error().Message(), HasSubstr("the first argument has earlier timeline than the second"));
}

TEST(CurrentStatusTest, OnlyTheShortIncrementalNameIsSpelledOut) {
  // Each pair holds the stored type and the one shown. Types other than "incr" pass through
  // unchanged, including the name that is already long.
  for (const auto& [stored, shown] : std::vector<std::pair<std::string, std::string>>{
           {"incr", "incremental"}, {"incremental", "incremental"}, {"continuous", "continuous"}, {"full", "full"}}) {
    EXPECT_THAT(FormatCurrentStatus(stored, "L", "R", "S", "E"), HasSubstr("Restore type:\t" + shown + "\n"));
  }
}

}  // namespace
}  // namespace savr::reporting
