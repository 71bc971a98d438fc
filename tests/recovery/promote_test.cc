#include "recovery/promote.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "cluster/dbconn.h"
#include "common/quote.h"
#include "recovery/read_replica_conn.h"
#include "recovery/recovery_config.h"
#include "recovery/stored_config.h"
#include "recovery/takeover_fixture.h"
#include "restore_point/metadata_file.h"
#include "support/fake_database.h"

namespace savr::recovery {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kBanner[] = "SELECT pg_catalog.version() AS versionstring";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every part appears in the text, each after the one before.
::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const std::string& part : parts) {
    size_t found = text.find(part, at);
    if (found == std::string::npos) return ::testing::AssertionFailure() << "missing in order: " << part;
    at = found + part.size();
  }
  return ::testing::AssertionSuccess();
}

// A recovery cluster whose pg_ctl, pg_isready and pg_controldata the fake
// executor answers like servers that start, promote at their restore point
// and stop; and a coordinator whose catalog statements the fake driver takes.
class PromoteTest : public testing::TakeoverTest {
 public:
  void SetUp() override {
    TakeoverTest::SetUp();
    previous_driver_ = dbconn::SetDefaultDriver(driver_);
    // Written by the restore; promote writes it only when it is missing.
    Write(Path("savr_vt_segment_configuration"), "2 -1 p p n u 5432 localhost localhost /c\n");
    fake_->OnCommand = [this](const cluster::ShellCommand& command, size_t) { return Answer(command); };
    fake_->OnLocal = [this](const std::string& text) -> cluster::LocalOutput {
      if (text == "postgres --vt-version") return {version_, {}};
      if (Has(text, "repo-ls")) return {"20261216-090000F/" + kPoint + "\n", {}};
      if (Has(text, "repo-get")) return {restore_point::MarshalRestorePointMetadataFile(target_), {}};
      return {};
    };
    for (const char* content : {"-1", "0", "1"}) target_.Metadata[content] = {"0/5000028", "0/6000000", "", 1};
    target_.RestorePointName = kPoint;
  }
  void TearDown() override {
    dbconn::SetDefaultDriver(previous_driver_);
    TakeoverTest::TearDown();
  }

  testing::FakeExecutor::Answer Answer(const cluster::ShellCommand& command) {
    const std::string& text = command.CommandString;
    if (Has(text, "stop -m fast")) {
      stopped_ = true;
      return {"", fail_stop_ ? Error::New("exit status 1") : Error()};
    }
    if (Has(text, "pg_ctl") && Has(text, " start")) {
      if (fail_start_) return {"", Error::New("exit status 1")};
      stopped_ = false;
      return {};
    }
    // Each instance began timeline 2 where it ended recovery.
    if (Has(text, "00000002.history")) return {"1\t" + switch_point_ + "\tat restore point\n"};
    if (Has(text, "touch recovery.signal")) return {command.Content == signal_lost_on_ ? "reinstated\n" : ""};
    if (Has(text, "perl -ne")) {
      for (const auto& [name, value] : settings_) {
        if (Has(text, "SAVR_GUC_NAME=" + name + " ")) return {value};
      }
    }
    // pg_ctl status fails for a server that does not run.
    bool ended = crashed_ && command.Content == 0;
    if (Has(text, "pg_controldata")) {
      if (!stopped_) statements_when_promoted_ = CatalogStatements();
      const char* state = ended ? "in archive recovery" : stopped_ ? "shut down" : "in production";
      return {
          Sprintf("savr-pg-ctl-status %d\nDatabase cluster state:               %s\n"
                  "Latest checkpoint's TimeLineID:       %d\n",
                  stopped_ || ended ? 3 : 0, state, stopped_ || ended ? 1 : 2)};
    }
    if (Has(text, " status")) return {"", stopped_ || ended ? Error::New("exit status 3") : Error()};
    return {};
  }

  // The statements run after the version query, as texts.
  std::vector<std::string> CatalogStatements() const {
    std::vector<std::string> texts;
    for (const dbconn::Sql& statement : driver_->statements) {
      if (statement.Text != kBanner) texts.push_back(statement.Text);
    }
    return texts;
  }

  // The current cluster and version from the stored copy, as the commands set them.
  RecoveryClusterConfig Configure() {
    setup::VTDBVersion() = {"7.3.0", {7, 3, 0}};
    Result<RecoveryClusterConfig> config = ConfigureFromStoredRecoveryClusterConfig();
    EXPECT_TRUE(config.ok()) << config.error().Message();
    return config.ok() ? *config : RecoveryClusterConfig();
  }

  void StashHoldsFiles() { Write(Path("stash/postgresql-1.conf"), "port = 5432\n"); }

  std::shared_ptr<testing::FakeDriver> driver_ = std::make_shared<testing::FakeDriver>();
  std::shared_ptr<dbconn::Driver> previous_driver_;
  // The restore point the cluster stands at, and the values the instances'
  // setting files hold.
  const std::string kPoint = "20261216-101010R";
  restore_point::RestorePointMetadataFile target_;
  std::map<std::string, std::string> settings_ = {{"recovery_target_name", "'" + kPoint + "'"}};
  std::string switch_point_ = "0/5000028";
  bool stopped_ = true;
  bool fail_start_ = false;
  bool fail_stop_ = false;
  // Content 0's server ends during its recovery.
  bool crashed_ = false;
  // The instance that was stopped after PostgreSQL had removed its
  // recovery.signal and before it wrote its new timeline.
  std::optional<int> signal_lost_on_;
  std::optional<std::vector<std::string>> statements_when_promoted_;
  PromoteOptions options_{Duration::zero()};
};

const std::string kUpdate =
    "UPDATE vt_segment_configuration SET port=%d, datadir=$1, hostname=$2, address=$2, mode='n', role='p', "
    "preferred_role='p' WHERE content=%d;";

TEST_F(PromoteTest, CatalogRowsAreRewrittenInOneTransactionWithBoundValues) {
  RecoveryClusterConfig config = Configure();

  ASSERT_FALSE(UpdateVtSegConfigTable(config));

  EXPECT_EQ(
      CatalogStatements(),
      (std::vector<std::string>{"SET application_name TO 'savr';", "SET allow_system_table_mods=true;", "BEGIN;",
                                "DELETE FROM vt_segment_configuration WHERE role = 'm';", Sprintf(kUpdate, 5432, -1),
                                Sprintf(kUpdate, 6000, 0), Sprintf(kUpdate, 6001, 1), "COMMIT;"}));
  // The data directory with its quote reaches the server as a value.
  const dbconn::Sql& content0 = driver_->statements.at(driver_->statements.size() - 3);
  EXPECT_EQ(content0.Params, (std::vector<dbconn::Cell>{Dir(0), "localhost"}));
  // Utility mode, as the recovery cluster's user, on this host at the coordinator's port.
  ASSERT_FALSE(driver_->texts.empty());
  EXPECT_THAT(driver_->texts.back(), HasSubstr("user='vtadmin'"));
  EXPECT_THAT(driver_->texts.back(), HasSubstr("host=localhost port=5432"));
  EXPECT_THAT(driver_->texts.back(), HasSubstr("vt_session_role=utility"));
}

TEST_F(PromoteTest, CatalogIsReloadedFromTheSegmentConfigurationFileNamedAsALiteral) {
  RecoveryClusterConfig config = Configure();
  home_.Env["SAVR_HOME"] = Path("it's home");

  ASSERT_FALSE(RestoreVtSegConfigTableFromFile(config));

  EXPECT_EQ(
      CatalogStatements(),
      (std::vector<std::string>{"SET application_name TO 'savr';", "SET allow_system_table_mods=true;", "BEGIN;",
                                "DELETE FROM vt_segment_configuration;",
                                "COPY vt_segment_configuration FROM " +
                                    SqlLiteral(Path("it's home/savr_vt_segment_configuration")) + " DELIMITER ' ';",
                                "COMMIT;"}));
  EXPECT_THAT(log_.Text(), HasSubstr("Restoring VTDB segment configuration from vt_segment_configuration file\n"));
}

// A failing statement ends the update with its own error, and the open
// transaction is never committed: the catalog keeps its rows.
TEST_F(PromoteTest, FailingStatementStopsTheUpdateUncommitted) {
  RecoveryClusterConfig config = Configure();
  std::string failing = Sprintf(kUpdate, 6000, 0);
  driver_->answers.insert_or_assign(failing, Error::New("ERROR: permission denied"));

  Error err = UpdateVtSegConfigTable(config);

  EXPECT_EQ(err.Message(), "ERROR: permission denied");
  EXPECT_EQ(CatalogStatements().back(), failing);
}

TEST_F(PromoteTest, StoppedClusterIsStartedUpdatedAfterPromotionAndStoppedAgain) {
  RecoveryClusterConfig config = Configure();

  ASSERT_FALSE(UpdateVtSegmentConfiguration(false, false, config, target_, Duration::zero()));

  // The catalog was untouched while the instances were still promoting.
  ASSERT_TRUE(statements_when_promoted_.has_value());
  EXPECT_TRUE(statements_when_promoted_->empty());
  EXPECT_EQ(CatalogStatements().back(), "COMMIT;");
  EXPECT_TRUE(stopped_);
  EXPECT_TRUE(InOrder(log_.Text(), {"Start cluster", "All segments have left recovery", "All segments are ready",
                                    "Stop cluster using pg_ctl in no-wait mode", "All segments are shut down"}));
}

TEST_F(PromoteTest, ReadReplicaStaysUpAfterTheUpdate) {
  RecoveryClusterConfig config = Configure();

  ASSERT_FALSE(UpdateVtSegmentConfiguration(true, true, config, target_, Duration::zero()));

  EXPECT_FALSE(stopped_);
  EXPECT_THAT(log_.Text(), Not(HasSubstr("Stop cluster")));
  EXPECT_THAT(CatalogStatements(), ::testing::Contains(HasSubstr("COPY vt_segment_configuration FROM")));
}

// With a stopped cluster the stop always follows, and its failure is
// reported together with the first one.
TEST_F(PromoteTest, FailuresOfTheUpdateAndTheStopAreReportedTogether) {
  struct Case {
    bool fail_start, fail_catalog, fail_stop;
    std::string error;
  };
  const std::string kStopFailure = "pg_ctl stop command failed on one or several segments";
  for (const Case& c : std::vector<Case>{
           {false, true, true,
            "unable to update segment configuration: ERROR: disk full. Error also occurred while stopping the "
            "segments: " +
                kStopFailure},
           {false, true, false, "unable to update segment configuration: ERROR: disk full"},
           {false, false, true, kStopFailure},
           {true, false, false, "pg_ctl start command failed on one or several segments"},
       }) {
    fail_start_ = c.fail_start;
    fail_stop_ = c.fail_stop;
    stopped_ = false;
    driver_->answers.insert_or_assign(
        "DELETE FROM vt_segment_configuration WHERE role = 'm';",
        c.fail_catalog ? Result<dbconn::Rows>(Error::New("ERROR: disk full")) : Result<dbconn::Rows>(dbconn::Rows{}));
    RecoveryClusterConfig config = Configure();

    Error err = UpdateVtSegmentConfiguration(false, false, config, target_, Duration::zero());

    EXPECT_EQ(err.Message(), c.error);
    EXPECT_TRUE(stopped_) << c.error;
  }
}

// A server that ends before it has left recovery fails the promotion
// instead of being waited for; the cluster is stopped all the same.
TEST_F(PromoteTest, ServerEndingInRecoveryFailsThePromotion) {
  crashed_ = true;
  RecoveryClusterConfig config = Configure();

  Error err = UpdateVtSegmentConfiguration(false, false, config, target_, Duration::zero());

  EXPECT_EQ(err.Message(),
            "segment 0 is down in unexpected control file state \"in archive recovery\"; check VTDB logs for more "
            "information. Error also occurred while stopping the segments: segment 0 is down in unexpected control "
            "file state \"in archive recovery\"; check VTDB logs for more information");
  EXPECT_TRUE(CatalogStatements().empty());
  EXPECT_TRUE(stopped_);
}

TEST_F(PromoteTest, StashedFilesAreCopiedBackOnEveryInstance) {
  Configure();
  ASSERT_FALSE(RestoreStashedClusterConfigFiles());

  std::vector<std::string> texts;
  for (const cluster::ShellCommand& command : fake_->ClusterCommands()) texts.push_back(command.CommandString);
  ASSERT_EQ(texts.size(), 3u);
  std::string stash = Path("stash");
  EXPECT_EQ(texts[1],
            "bash -c " + Sprintf("cp %s/postgresql0.conf  %s &&\ncp %s/pg_hba0.conf  %s ;", stash,
                                 ShellWord(Dir(0) + "/postgresql.conf"), stash, ShellWord(Dir(0) + "/pg_hba.conf")));
  EXPECT_THAT(texts[0], HasSubstr("postgresql-1.conf"));

  fake_->OnCommand = [](const cluster::ShellCommand& command, size_t) {
    return testing::FakeExecutor::Answer("", command.Content == 1 ? Error::New("exit status 1") : Error(),
                                         "cp: no file");
  };
  Error err = RestoreStashedClusterConfigFiles();
  EXPECT_EQ(err.Message(), "could not restore stashed configuration files on one or several segments");
  EXPECT_THAT(log_.Text(), HasSubstr("Could not restore stashed configuration files to the cluster"));
}

// Refusals before anything is changed.
struct Refusal {
  std::string name;
  std::function<void(PromoteTest&)> arrange;
  std::string error;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class PromoteRefusalTest : public PromoteTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PromoteRefusalTest, NothingIsChanged) {
  GetParam().arrange(*this);

  Error err = DoPromote(options_);
  ReleaseLock();

  EXPECT_THAT(err.Message(), ::testing::StartsWith(GetParam().error));
  EXPECT_TRUE(fake_->Runs.empty());
  EXPECT_TRUE(driver_->statements.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, PromoteRefusalTest,
    ::testing::Values(
        Refusal{"NotConfigured",
                [](PromoteTest& t) { ASSERT_FALSE(Sys().RemoveFile(t.Path("current-restore-config.yml"))); },
                "configure restore and restore needs to be run first"},
        Refusal{"FailedRestore", [](PromoteTest& t) { t.Write(t.Path("state/savr_restore.error"), ""); },
                "last restore must be successful"},
        Refusal{"UnfinishedRestore", [](PromoteTest& t) { t.RestoreUnfinished(); },
                "the full restore to restore point 20261216-101010R started at 2026-12-16 10:20:00 did not finish: "
                "the instances of the recovery cluster may not be at one restore point; run \"savr restore\" again "
                "until it succeeds before running promote"},
        Refusal{"AnotherCommandRuns", [](PromoteTest& t) { t.HoldLock(); },
                "another savr restore, read-replica or promote command is running on this recovery cluster: wait "
                "until it ends"},
        Refusal{"NoStash",
                [](PromoteTest& t) {
  ASSERT_FALSE(Sys().RemoveAll(t.Path("stash")));
  // Refused before the version is asked for.
  t.version_ = "garbage";
                },
                "open " + std::string()},
        Refusal{"RunningWithoutReadReplica", [](PromoteTest& t) { t.ServerRuns(); },
                "cannot run promote when the cluster is up. Please make sure the cluster is shut down before running "
                "`promote`"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST_F(PromoteTest, StoppedClusterIsPromotedThroughItsRecoveryTarget) {
  ASSERT_FALSE(DoPromote(options_));

  EXPECT_TRUE(InOrder(
      log_.Text(),
      {"Promoting recovery cluster", "reading recovery_target_name on all segments",
       "update postgresql.conf ports on all segments", "setting archive_mode on all segments",
       "setting archive_command on all segments", "setting synchronous_standby_names to ''",
       "adding vt_segment_configuration_file with value", "adding recovery_target_action with value promote",
       "Start cluster", "All segments have left recovery",
       "Every segment ended recovery at restore point 20261216-101010R", "Stop cluster using pg_ctl in no-wait mode",
       "All segments are shut down", "adding vt_segment_configuration_file with value ''",
       "Cluster has been successfully promoted.", "You can now run vtstart to start the cluster.",
       "Export the following variables:", "  export COORDINATOR_DATA_DIRECTORY=" + Dir(-1), "  export PGPORT=5432"}));
  EXPECT_EQ(CatalogStatements().size(), 8u);
  EXPECT_THAT(log_.Text(), Not(HasSubstr("Promote cluster")));
  EXPECT_FALSE(Sys().PathExists(Path("state/savr_promote.running")));
}

// A stopped cluster whose recovery settings name no restore point would
// replay to the end of the archive: refused before anything is changed.
TEST_F(PromoteTest, StoppedClusterWithoutRecoveryTargetIsRefusedBeforeAnythingStarts) {
  for (const std::string& target : {std::string("''"), std::string()}) {
    settings_["recovery_target_name"] = target;

    Error err = DoPromote(options_);

    EXPECT_THAT(err.Message(), HasSubstr("the recovery settings of segment -1 name no restore point to promote at"));
    for (const cluster::ShellCommand& command : fake_->ClusterCommands()) {
      EXPECT_THAT(command.CommandString, HasSubstr("perl -ne")) << "only reads: " << command.CommandString;
    }
    EXPECT_TRUE(driver_->statements.empty());
    EXPECT_FALSE(Sys().PathExists(Path("state/savr_promote.running")));
  }
}

// A running read replica: PostgreSQL would replay whatever newer WAL the
// archive holds when promoted in place, so each instance is restarted with
// its pause position as the recovery target, and the cluster stays up.
class ReadReplicaPromoteTest : public PromoteTest {
 public:
  void SetUp() override {
    PromoteTest::SetUp();
    Write(Path("state/read_replica"), "");
    stopped_ = false;
    ServerRuns();
    settings_["vt_pause_on_restore_point_replay"] = "'" + kPoint + "'";
    WriteEverywhere("postgresql.conf", "vt_pause_on_restore_point_replay = '" + kPoint + "'\n");
    Paused("0/5000058");
  }
  // Every instance paused at the position (the coordinator reports them all).
  void Paused(const std::string& position) {
    dbconn::Rows rows{{"content_id", "replay_paused", "replay_lsn", "timeline_id"}, {}};
    for (const char* content : {"0", "1", "-1"}) rows.Values.push_back({content, "t", position, "1"});
    driver_->answers.insert_or_assign(kReplayPositionQuery, rows);
  }
  std::vector<std::string> Commands(const std::string& part) const {
    std::vector<std::string> found;
    for (const cluster::ShellCommand& command : fake_->ClusterCommands()) {
      if (Has(command.CommandString, part)) found.push_back(command.CommandString);
    }
    return found;
  }
};

TEST_F(ReadReplicaPromoteTest, EveryInstanceIsRestartedToPromoteWhereItIsPaused) {
  switch_point_ = "0/5000058";
  StashHoldsFiles();

  ASSERT_FALSE(DoPromote(options_));

  EXPECT_TRUE(InOrder(
      log_.Text(), {"Found stashed cluster configuration files from `configure restore --use-existing-cluster`. "
                    "Restoring them before promotion.",
                    "setting synchronous_standby_names to ''", "setting recovery_target_name on all segments",
                    "setting recovery_target_lsn on all segments", "setting recovery_target_inclusive on all segments",
                    "setting recovery_target_action on all segments", "setting vt_pause_on_restore_point_replay to ''",
                    "Stop cluster using pg_ctl in no-wait mode", "All segments are shut down", "Start cluster",
                    "All segments have left recovery", "All segments are ready",
                    "Every segment ended recovery at restore point 20261216-101010R",
                    "Restoring VTDB segment configuration from vt_segment_configuration file",
                    "adding vt_segment_configuration_file with value ''", "Reload postgresql.conf using pg_ctl",
                    "Cluster has been successfully promoted."}));
  // Each instance stops right before the first record after its pause position.
  std::vector<std::string> targets = Commands("recovery_target_lsn");
  ASSERT_EQ(targets.size(), 3u);
  for (const std::string& text : targets) EXPECT_THAT(text, HasSubstr("recovery_target_lsn = '\\''0/5000058'\\''"));
  EXPECT_THAT(Commands("recovery_target_inclusive").at(0), HasSubstr("recovery_target_inclusive = off"));
  for (const std::string& text : Commands("pg_ctl"))
    EXPECT_THAT(text, Not(HasSubstr("promote"))) << "no pg_ctl promote";
  for (const std::string& statement : CatalogStatements())
    EXPECT_THAT(statement, Not(HasSubstr("pg_wal_replay_resume")));
  EXPECT_FALSE(stopped_);
  EXPECT_THAT(log_.Text(), Not(HasSubstr("You can now run vtstart to start the cluster.")));
  EXPECT_TRUE(MarkerExists());
  EXPECT_FALSE(Sys().PathExists(Path("state/savr_promote.running")));
}

// An instance paused elsewhere than at the restore point (moved on by hand,
// or still replaying) fails the promotion before anything is changed.
TEST_F(ReadReplicaPromoteTest, InstancePausedPastTheRestorePointIsRefused) {
  Paused("0/6000100");

  Error err = DoPromote(options_);

  EXPECT_THAT(
      err.Message(),
      HasSubstr("content -1 ended at 0/6000100, expected 0/5000028 or later, before the WAL switch at 0/6000000"));
  EXPECT_THAT(err.Message(), HasSubstr("content 1 ended at 0/6000100"));
  for (const cluster::ShellCommand& command : fake_->ClusterCommands()) {
    EXPECT_THAT(command.CommandString, HasSubstr("perl -ne")) << "only reads: " << command.CommandString;
  }
  EXPECT_FALSE(Sys().PathExists(Path("state/savr_promote.running")));
}

// A run interrupted once the recovery targets were rewritten (the pause
// point is cleared by then, some instances may have promoted): the next run
// stops whatever runs and finishes the promotion at the same restore point.
TEST_F(ReadReplicaPromoteTest, InterruptedPromotionIsFinishedByTheNextRun) {
  Write(Path("state/savr_promote.running"), kPoint);
  settings_.erase("vt_pause_on_restore_point_replay");
  driver_->answers.insert_or_assign(kReplayPositionQuery, Error::New("ERROR: recovery is not in progress"));

  ASSERT_FALSE(DoPromote(options_));

  EXPECT_TRUE(InOrder(log_.Text(),
                      {"Finishing the promotion at restore point 20261216-101010R that an earlier run began",
                       "Stop cluster", "Start cluster", "All segments have left recovery",
                       "Every segment ended recovery at restore point", "Cluster has been successfully promoted."}));
  EXPECT_TRUE(Commands("recovery_target_lsn").empty());
  EXPECT_FALSE(Sys().PathExists(Path("state/savr_promote.running")));
}

// Killed while a stopped cluster promoted itself: the retry finds it up and
// finishes instead of refusing.
TEST_F(PromoteTest, PromotionOfAStoppedClusterKilledWhileItRanIsFinishedByTheNextRun) {
  Write(Path("state/savr_promote.running"), kPoint);
  ServerRuns();
  stopped_ = false;

  ASSERT_FALSE(DoPromote(options_));

  EXPECT_TRUE(InOrder(log_.Text(),
                      {"Finishing the promotion", "Stop cluster", "Start cluster", "All segments have left recovery",
                       "Stop cluster", "Cluster has been successfully promoted."}));
  EXPECT_TRUE(stopped_);
}

// An instance stopped inside PostgreSQL's own window at the end of
// recovery (its signal file removed, no new timeline yet) would start into
// crash recovery: the retry gives it back its signal before anything starts.
TEST_F(PromoteTest, RetryGivesAnInstanceStoppedWhileItEndedRecoveryItsSignalBack) {
  Write(Path("state/savr_promote.running"), kPoint);
  signal_lost_on_ = 1;

  ASSERT_FALSE(DoPromote(options_));

  std::vector<std::string> order;
  for (const cluster::ShellCommand& command : fake_->ClusterCommands()) {
    if (Has(command.CommandString, "recovery.signal")) {
      EXPECT_THAT(command.CommandString, HasSubstr("'shut down in recovery'|'in archive recovery'"));
      order.push_back("signal");
    } else if (Has(command.CommandString, " start")) {
      order.push_back("start");
    }
  }
  ASSERT_GE(order.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 6),
            (std::vector<std::string>{"signal", "signal", "signal", "start", "start", "start"}));
  EXPECT_THAT(log_.Text(),
              HasSubstr("Segment 1 was stopped while it ended recovery; it replays to the restore point again"));
  EXPECT_THAT(log_.Text(), Not(HasSubstr("Segment 0 was stopped")));
}

}  // namespace
}  // namespace savr::recovery
