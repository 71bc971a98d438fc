/*
 * Checks how a session to a recovery cluster is opened and how WAL replay is resumed, with a fake
 * driver that records connection strings and statements. The fixture installs that driver as the
 * default, so ResumeWalReplay, which is given no connection, reaches it too. Tests script failures
 * through the driver's answers, keyed by statement text, or through its refuse hook.
 */
#include "recovery/read_replica_conn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recovery/recovery_fixture.h"
#include "support/fake_database.h"

namespace savr::recovery {
namespace {

using ::testing::ElementsAre;

// Compared whole, line breaks included, and also used as the key under which the failing answer is
// stored, so the text must match the sent statement exactly.
const char kResume[] =
    "SELECT pg_wal_replay_resume()\nFROM vt_dist_random('vt_id')\nUNION ALL\nSELECT pg_wal_replay_resume();";

class ReadReplicaConnTest : public testing::RecoveryFixture {
 protected:
  void SetUp() override {
    RecoveryFixture::SetUp();
    // The quote shows that the user name is escaped: ResumeWalReplay must send user='vt\'admin'.
    // The other tests pass vtadmin explicitly.
    home_.Env["PGUSER"] = "vt'admin";
    previous_ = dbconn::SetDefaultDriver(driver_);
  }
  void TearDown() override {
    // The earlier driver goes back before the base teardown, so later tests don't inherit this
    // fake.
    dbconn::SetDefaultDriver(previous_);
    RecoveryFixture::TearDown();
  }
  std::shared_ptr<testing::FakeDriver> driver_ = std::make_shared<testing::FakeDriver>();

 private:
  std::shared_ptr<dbconn::Driver> previous_;
};

TEST_F(ReadReplicaConnTest, SessionMayReadAHotStandbyWithoutConsistentSnapshot) {
  dbconn::DBConn conn = dbconn::NewDBConn("postgres", "vtadmin", "localhost", 5432);
  ASSERT_TRUE(ReadReplicaConnect(conn).ok());
  EXPECT_EQ(conn.NumConns, 1);
  EXPECT_EQ(conn.Version.VersionString, "7.3.0 build dev");
  EXPECT_THAT(driver_->texts, ElementsAre("user='vtadmin' dbname='postgres' krbsrvname='postgres' host=localhost "
                                          "port=5432 sslmode='prefer' statement_cache_capacity=0"));
  EXPECT_THAT(testing::StatementTexts(driver_->statements),
              ElementsAre("SET application_name TO 'savr';", "SET vt_hot_standby_snapshot_mode TO 'inconsistent';",
                          "SELECT pg_catalog.version() AS versionstring"));
  // The same conn is still open here, so the second call must be refused.
  EXPECT_EQ(ReadReplicaConnect(conn).Message(), "database connection must be closed before reusing the connection");
}

TEST_F(ReadReplicaConnTest, FailuresNameTheStepAndLeaveNoConnectionOpen) {
  struct Case {
    std::string failing;
    std::string error;
  };
  const Case cases[] = {
      {"SET application_name TO 'savr';", "could not set application name: boom"},
      {"SET vt_hot_standby_snapshot_mode TO 'inconsistent';", "could not set read replica session GUCs: boom"},
      {"SELECT pg_catalog.version() AS versionstring", "failed to determine database version: boom"},
  };
  for (const Case& c : cases) {
    driver_->answers = testing::BannerAnswer();
    // The answers are rebuilt for each case, then one statement is made to fail; the earlier steps
    // still succeed, so the error names exactly that step.
    driver_->answers.insert_or_assign(c.failing, Error::New("boom"));
    dbconn::DBConn conn = dbconn::NewDBConn("postgres", "vtadmin", "localhost", 5432);
    EXPECT_EQ(ReadReplicaConnect(conn).Message(), c.error);
    EXPECT_FALSE(conn.ConnPool.has_value());
  }
  // A refused connection is passed on without a step name in front.
  driver_->refuse = [](const std::string&) { return Error::New("connection refused"); };
  dbconn::DBConn conn = dbconn::NewDBConn("postgres", "vtadmin", "localhost", 5432);
  EXPECT_EQ(ReadReplicaConnect(conn).Message(), "connection refused");
}

TEST_F(ReadReplicaConnTest, ReplayResumesThroughTheLocalCoordinator) {
  ASSERT_TRUE(ResumeWalReplay().ok());
  EXPECT_THAT(driver_->texts, ElementsAre("user='vt\\'admin' dbname='postgres' krbsrvname='postgres' host=localhost "
                                          "port=5432 sslmode='prefer' statement_cache_capacity=0"));
  EXPECT_EQ(driver_->statements.back().Text, kResume);

  // Replaces the answer for the statement that has just succeeded, so connecting still works and
  // only the resume itself fails.
  driver_->answers.insert_or_assign(kResume, Error::New("recovery is not in progress"));
  EXPECT_EQ(ResumeWalReplay().Message(), "could not resume WAL replay: recovery is not in progress");
  driver_->refuse = [](const std::string&) { return Error::New("connection refused"); };
  EXPECT_EQ(ResumeWalReplay().Message(),
            "could not connect to Recovery Cluster to resume WAL replay: connection refused");
}

}  // namespace
}  // namespace savr::recovery
