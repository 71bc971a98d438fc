/*
 * Tests the minimum version gate and the setup that reads the cluster's version and segments from
 * a database. A fake driver takes the place of the default one: it answers queries by their text
 * and keeps the connection strings it was given. User, host name and environment are faked as
 * well, so the connection settings do not depend on the machine. ConfigureCluster writes its
 * results into the shared current cluster and version, which the tests then read back.
 */
#include "cluster/setup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cluster/test_log.h"
#include "common/system.h"
#include "support/fake_database.h"
#include "support/temp_home.h"

namespace savr::setup {
namespace {

using ::testing::HasSubstr;

dbconn::VTDBVersion Version(const std::string& text, uint64_t major, uint64_t minor, uint64_t patch) {
  return {text, {major, minor, patch}};
}

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Sys().CurrentUser = [] { return Result<UserAccount>(UserAccount{"vtadmin", "/home/vtadmin"}); };
    Sys().Hostname = [] { return Result<std::string>(std::string("cdw")); };
    // The previous default driver is kept so that TearDown can put it back for tests that run
    // later.
    saved_driver_ = dbconn::SetDefaultDriver(driver_);
  }
  void TearDown() override { dbconn::SetDefaultDriver(saved_driver_); }

  // Replaces all answers with the one for the banner, then adds the segment query built for that
  // version. Answers are found by query text, so include_mirrors must match the argument the test
  // gives to ConfigureCluster. A failed ASSERT in here leaves only this helper, not the calling
  // test.
  void ServeSegments(const std::string& banner, bool include_mirrors) {
    driver_->answers = testing::BannerAnswer(banner);
    Result<dbconn::VTDBVersion> version = dbconn::ParseVersionBanner(banner);
    ASSERT_TRUE(version.ok());
    driver_->answers.insert_or_assign(
        cluster::SegmentConfigurationQuery(*version, include_mirrors),
        dbconn::Rows{
            {"dbid", "contentid", "role", "preferredrole", "mode", "status", "port", "hostname", "address", "datadir"},
            {{"1", "-1", "p", "p", "n", "u", "5432", "cdw", "cdw", "/data/c"},
             {"2", "0", "p", "p", "s", "u", "6000", "sdw1", "sdw1", "/data/0"}}});
  }

  testing::TempHome home_;
  // Refers into home_, so it must be declared after it: members are initialized in order of
  // declaration.
  std::map<std::string, std::string>& env_ = home_.Env;
  ScopedCurrentCluster current_;
  std::shared_ptr<testing::FakeDriver> driver_ = std::make_shared<testing::FakeDriver>();
  std::shared_ptr<dbconn::Driver> saved_driver_;
};

// The minimum depends on the major version: 7.2.5 is held against 7.3.0, while 6.27.0 and also
// 5.28.0 are held against 6.27.1. 8.0.1 passes although its minor version is below 3.
TEST_F(SetupTest, VersionGate) {
  struct Case {
    dbconn::VTDBVersion version;
    // Empty means the version is accepted, since an Error without a failure has no message.
    std::string error;
  };
  const Case cases[] = {
      {Version("7.2.5 build x", 7, 2, 5),
       "minimum supported VTDB7 version is 7.3.0 for savr version 1.2.0 but detected VTDB version 7.2.5 build x"},
      {Version("7.1.0 build commit:abc Open Source", 7, 1, 0),
       "minimum supported VTDB7 version is 7.3.0 for savr version 1.2.0 but detected VTDB version 7.1.0 build "
       "commit:abc Open Source"},
      {Version("7.3.0", 7, 3, 0), ""},
      {Version("8.0.1", 8, 0, 1), ""},
      {Version("6.27.0", 6, 27, 0),
       "minimum supported VTDB6 version is 6.27.1 for savr version 1.2.0 but detected VTDB version 6.27.0"},
      {Version("6.27.1", 6, 27, 1), ""},
      {Version("6.99.0", 6, 99, 0), ""},
      {Version("5.28.0", 5, 28, 0),
       "minimum supported VTDB6 version is 6.27.1 for savr version 1.2.0 but detected VTDB version 5.28.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckVersionCompatibility(c.version).Message(), c.error) << c.version.VersionString;
  }
}

TEST_F(SetupTest, GateBypassOnlyWithExactlyTrue) {
  testing::TestLog log;
  const dbconn::VTDBVersion old = Version("7.2.5", 7, 2, 5);
  // Other spellings of yes, even "TRUE", must leave the gate in force.
  for (const char* value : {"TRUE", "1", "yes"}) {
    env_["SAVR_BYPASS_VTDB_VERSION_CHECK"] = value;
    EXPECT_FALSE(CheckVersionCompatibility(old).ok()) << value;
  }
  env_["SAVR_BYPASS_VTDB_VERSION_CHECK"] = "true";
  EXPECT_TRUE(CheckVersionCompatibility(old).ok());
  EXPECT_THAT(log.Text(),
              HasSubstr("Bypassing VTDB version check because $SAVR_BYPASS_VTDB_VERSION_CHECK was set to true"));
}

TEST_F(SetupTest, ConfigureClusterSetsClusterAndVersion) {
  // Assigning a whole map drops all entries set before, so the connection is described by these
  // two alone.
  env_ = {{"PGHOST", "cdw"}, {"PGPORT", "5432"}};
  ServeSegments("PostgreSQL 12.12 (Vantari Database 7.3.0 build dev) on x86_64", true);
  ASSERT_TRUE(ConfigureCluster(true).ok());
  EXPECT_EQ(VTDBVersion().VersionString, "7.3.0 build dev");
  EXPECT_EQ(VTDBCluster().ContentIDs, (std::vector<int>{-1, 0}));
  EXPECT_EQ(VTDBCluster().GetHostForContent(0), "sdw1");
  ASSERT_EQ(driver_->texts.size(), 1u);
  // The user comes from the faked CurrentUser, and the database name is the default, as the
  // environment names neither.
  EXPECT_THAT(driver_->texts[0], HasSubstr("user='vtadmin' dbname='postgres'"));
}

TEST_F(SetupTest, FailedGateLeavesTheClusterSet) {
  // The segments are read before the version is judged. 7.2.5 is refused, yet contents -1 and 0
  // are already in the current cluster, while the current version stays empty.
  ServeSegments("PostgreSQL 12.12 (Vantari Database 7.2.5 build dev) on x86_64", false);
  Error err = ConfigureCluster(false);
  EXPECT_EQ(err.Message(),
            "error occurred while getting cluster info: minimum supported VTDB7 version is 7.3.0 for savr version "
            "1.2.0 but detected VTDB version 7.2.5 build dev");
  EXPECT_EQ(VTDBCluster().ContentIDs, (std::vector<int>{-1, 0}));
  EXPECT_EQ(VTDBVersion().VersionString, "");
}

TEST_F(SetupTest, ConfigureClusterFailures) {
  driver_->refuse = [](const std::string&) { return Error::New("Connection refused"); };
  env_ = {{"PGHOST", "cdw"}, {"PGPORT", "5432"}};
  Error err = ConfigureCluster(false);
  // The kind must survive the added context, so that callers can tell a failed connection from a
  // failed query.
  EXPECT_TRUE(err.Is(ErrorKind::kDBConnection));
  EXPECT_EQ(err.Message(),
            "error occurred while getting cluster info: error connecting to db: could not connect to server: "
            "Connection refused\n\tIs the server running on host \"cdw\" and accepting\n\tTCP/IP connections on "
            "port 5432?");

  // An empty Error means success, so the driver accepts connections again.
  driver_->refuse = [](const std::string&) { return Error(); };
  ServeSegments("PostgreSQL 12.12 (Vantari Database 7.3.0 build dev) on x86_64", true);
  // ConfigureCluster(false) sends the query without mirrors, so that is the one made to fail. The
  // banner is still answered, which takes the call past the version query.
  driver_->answers.insert_or_assign(cluster::SegmentConfigurationQuery(Version("7.3.0", 7, 3, 0), false),
                                    Error::New("ERROR: permission denied (SQLSTATE 42501)"));
  err = ConfigureCluster(false);
  EXPECT_FALSE(err.Is(ErrorKind::kDBConnection));
  EXPECT_EQ(err.Message(), "error occurred while getting cluster info: ERROR: permission denied (SQLSTATE 42501)");
}

}  // namespace
}  // namespace savr::setup
