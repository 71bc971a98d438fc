#include "recovery/promote.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "cluster/dbconn.h"
#include "cluster/fake_db.h"
#include "common/quote.h"
#include "recovery/recovery_config.h"
#include "recovery/stored_config.h"
#include "recovery/takeover_fixture.h"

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
    if (Has(text, "pg_ctl") && Has(text, " start")) return {"", fail_start_ ? Error::New("exit status 1") : Error()};
    // pg_ctl status fails for a server that does not run.
    bool ended = crashed_ && command.Content == 0;
    if (Has(text, " status")) return {"", stopped_ || ended ? Error::New("exit status 3") : Error()};
    if (Has(text, "pg_controldata")) {
      if (!stopped_) statements_when_promoted_ = CatalogStatements();
      const char* state = ended ? "in archive recovery" : stopped_ ? "shut down" : "in production";
      return {Sprintf("Database cluster state:               %s\n", state)};
    }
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
  bool stopped_ = false;
  bool fail_start_ = false;
  bool fail_stop_ = false;
  // Content 0's server ends during its recovery.
  bool crashed_ = false;
  std::optional<std::vector<std::string>> statements_when_promoted_;
  PromoteOptions options_{Duration::zero()};
};

const std::string kUpdate =
    "UPDATE vt_segment_configuration SET port=%d, datadir=$1, hostname=$2, address=$2, mode='n', role='p', "
    "preferred_role='p' WHERE content=%d;";

TEST_F(PromoteTest, CatalogRowsAreRewrittenInOneTransactionWithBoundValues) {
  RecoveryClusterConfig config = Configure();

  ASSERT_FALSE(UpdateVtSegConfigTable(config));

  EXPECT_EQ(CatalogStatements(),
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

  EXPECT_EQ(CatalogStatements(),
            (std::vector<std::string>{
                "SET application_name TO 'savr';", "SET allow_system_table_mods=true;", "BEGIN;",
                "DELETE FROM vt_segment_configuration;",
                "COPY vt_segment_configuration FROM " + SqlLiteral(Path("it's home/savr_vt_segment_configuration")) +
                    " DELIMITER ' ';",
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

  ASSERT_FALSE(UpdateVtSegmentConfiguration(false, false, config, Duration::zero()));

  // The catalog was untouched while the instances were still promoting.
  ASSERT_TRUE(statements_when_promoted_.has_value());
  EXPECT_TRUE(statements_when_promoted_->empty());
  EXPECT_EQ(CatalogStatements().back(), "COMMIT;");
  EXPECT_TRUE(stopped_);
  EXPECT_TRUE(InOrder(log_.Text(), {"Start cluster", "All segments have left recovery", "All segments are ready",
                                    "Stop cluster using pg_ctl in no-wait mode", "All segments are shut down"}));
}

TEST_F(PromoteTest, RunningReadReplicaIsUpdatedInPlace) {
  RecoveryClusterConfig config = Configure();

  ASSERT_FALSE(UpdateVtSegmentConfiguration(true, true, config, Duration::zero()));

  EXPECT_TRUE(fake_->Runs.empty());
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
            "segments: " + kStopFailure},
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

    Error err = UpdateVtSegmentConfiguration(false, false, config, Duration::zero());

    EXPECT_EQ(err.Message(), c.error);
    EXPECT_TRUE(stopped_) << c.error;
  }
}

// A server that ends before it has left recovery fails the promotion
// instead of being waited for; the cluster is stopped all the same.
TEST_F(PromoteTest, ServerEndingInRecoveryFailsThePromotion) {
  crashed_ = true;
  RecoveryClusterConfig config = Configure();

  Error err = UpdateVtSegmentConfiguration(false, false, config, Duration::zero());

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
  EXPECT_EQ(texts[1], "bash -c " + Sprintf("cp %s/postgresql0.conf  %s &&\ncp %s/pg_hba0.conf  %s ;", stash,
                                           ShellWord(Dir(0) + "/postgresql.conf"), stash,
                                           ShellWord(Dir(0) + "/pg_hba.conf")));
  EXPECT_THAT(texts[0], HasSubstr("postgresql-1.conf"));

  fake_->OnCommand = [](const cluster::ShellCommand& command, size_t) {
    return testing::FakeExecutor::Answer("", command.Content == 1 ? Error::New("exit status 1") : Error(), "cp: no file");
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

  EXPECT_TRUE(InOrder(log_.Text(),
                      {"Promoting recovery cluster", "update postgresql.conf ports on all segments",
                       "adding archive_mode with value off", "adding archive_command with value ''",
                       "setting synchronous_standby_names to ''", "adding recovery_target_action with value promote",
                       "Start cluster", "All segments have left recovery", "Stop cluster using pg_ctl in no-wait mode",
                       "All segments are shut down", "Cluster has been successfully promoted.",
                       "You can now run vtstart to start the cluster.", "Export the following variables:",
                       "  export COORDINATOR_DATA_DIRECTORY=" + Dir(-1), "  export PGPORT=5432"}));
  EXPECT_EQ(CatalogStatements().size(), 8u);
  EXPECT_THAT(log_.Text(), Not(HasSubstr("Promote cluster")));
}

TEST_F(PromoteTest, ReadReplicaIsPromotedInPlaceAndStaysUp) {
  Write(Path("state/read_replica"), "");
  Write(Dir(-1) + "/postmaster.pid", "1\n/d\n0\n5432\n/tmp\nlocalhost\n1 2\ndtmready\n");
  StashHoldsFiles();

  ASSERT_FALSE(DoPromote(options_));

  EXPECT_TRUE(InOrder(log_.Text(),
                      {"Found stashed cluster configuration files from `configure restore --use-existing-cluster`. "
                       "Restoring them before promotion.",
                       "Restoring cluster configuration files in coordinator and primary segments",
                       "setting synchronous_standby_names to ''", "Promote cluster", "Checking if cluster is promoted",
                       "Restoring VTDB segment configuration from vt_segment_configuration file",
                       "adding vt_segment_configuration_file with value ''",
                       "adding default_transaction_isolation with value 'read committed'",
                       "Reload postgresql.conf using pg_ctl", "Cluster has been successfully promoted."}));
  std::vector<std::string> statements = CatalogStatements();
  EXPECT_TRUE(InOrder(::testing::PrintToString(statements),
                      {"pg_wal_replay_resume", "DELETE FROM vt_segment_configuration;", "COPY", "COMMIT;"}));
  for (const char* absent : {"update postgresql.conf ports", "archive_mode", "Start cluster", "Stop cluster",
                             "You can now run vtstart to start the cluster."}) {
    EXPECT_THAT(log_.Text(), Not(HasSubstr(absent)));
  }
  EXPECT_TRUE(MarkerExists());
}

}  // namespace
}  // namespace savr::recovery
