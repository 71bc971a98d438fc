/*
 * Checks how the stash is filled and emptied. The segment configuration goes through a database
 * session, where a fake driver records the statements and can make them fail. The configuration
 * files are handled by shell commands given to a fake executor, whose OnCommand hook either runs
 * them locally on files under the test's home or answers with a made-up failure. The tests then
 * compare statements, files, returned errors and log text.
 */
#include "recovery/stash.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cluster/dbconn.h"
#include "common/process.h"
#include "recovery/layout_fixture.h"
#include "support/fake_database.h"

namespace savr::recovery {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class StashTest : public LayoutTest {
 public:
  void SetUp() override {
    LayoutTest::SetUp();
    // The default driver is shared state outside the fixture, so the one found here is kept and
    // put back in TearDown; otherwise later code would go on using this test's fake.
    previous_ = dbconn::SetDefaultDriver(driver_);
  }
  void TearDown() override {
    dbconn::SetDefaultDriver(previous_);
    LayoutTest::TearDown();
  }

  // GoogleTest builds a new fixture object for each test, so recorded queries and the answer and
  // refuse hooks never carry over from one test to the next.
  std::shared_ptr<testing::FakeDriver> driver_ = std::make_shared<testing::FakeDriver>();
  std::shared_ptr<dbconn::Driver> previous_;
};

TEST_F(StashTest, SegmentConfigurationGoesToTheStashAsOneLiteral) {
  // The quote in the path must be doubled inside the SQL literal, as o''brien, while the log line
  // shows the path as it is.
  env_["SAVR_HOME"] = "/home/o'brien/savr";
  ASSERT_FALSE(StashVTSegConfigFile());
  EXPECT_THAT(testing::StatementTexts(driver_->Queries()),
              ElementsAre("SET application_name TO 'savr';",
                          "COPY (SELECT dbid, content, role, preferred_role, 'n' AS mode, status, port, hostname, "
                          "address, datadir FROM vt_segment_configuration WHERE role = 'p') TO "
                          "'/home/o''brien/savr/stash/vt_segment_configuration.csv';"));
  EXPECT_THAT(LogText(), HasSubstr("Stashing VTDB segment configuration to /home/o'brien/savr/stash/"
                                   "vt_segment_configuration.csv\n"));
}

TEST_F(StashTest, AnyFailureOfTheCopyIsReportedWithItsCause) {
  driver_->answer = [](const dbconn::Sql& statement) -> Result<dbconn::Rows> {
    // Only the COPY fails. The SET sent before it gets an empty result, so the error comes from
    // the copy itself and not from preparing the session.
    if (statement.Text.starts_with("COPY"))
      return Error::New("ERROR: could not open file for writing: Permission denied");
    return dbconn::Rows{};
  };
  EXPECT_EQ(StashVTSegConfigFile().Message(),
            "unable to stash vt_segment_configuration.csv file: ERROR: could not open file for writing: Permission "
            "denied");
  // Now the connection itself is refused, and the caller still sees the same message prefix.
  driver_->refuse = [](const std::string&) { return Error::New("connection refused"); };
  EXPECT_THAT(StashVTSegConfigFile().Message(), HasSubstr("unable to stash vt_segment_configuration.csv file: "));
  // Neither failure leads to a command on the cluster's hosts.
  EXPECT_EQ(executor_->Runs.size(), 0u);
}

// Paths with a blank and a quote reach cp whole: the generated text runs
// under bash as the fan-out would run it.
TEST_F(StashTest, EveryInstancesConfigurationFilesAreCopiedUnderItsContentId) {
  std::string data = HomePath("data's dir");
  MakeHomeDir("data's dir/vtseg-1");
  MakeHomeDir("data's dir/vtseg0");
  MakeHomeDir("stash");
  for (const char* dir : {"vtseg-1", "vtseg0"}) {
    for (const char* file : {"postgresql.conf", "pg_hba.conf"}) {
      // Each file's text names its file and directory, so reading a copy back shows which instance
      // it came from.
      ASSERT_FALSE(Sys().WriteFileAtomic(Sprintf("%s/%s/%s", data, dir, file), Sprintf("%s of %s", file, dir), 0600));
    }
  }
  Describe({Row(1, -1, "p", "cdw", 5432, data + "/vtseg-1"), Row(2, 0, "p", "sdw1", 6000, data + "/vtseg0")});
  executor_->OnCommand = [](const cluster::ShellCommand& command, size_t) {
    // Only the last argument, the shell text, is run, in a local bash. Whatever precedes it in
    // argv is dropped, so host sdw1 need not exist.
    ProcessOutcome outcome = PosixProcessRunner().Run({{"bash", "-c", command.Command.argv.back()}, std::nullopt});
    return FakeExecutor::Answer(outcome.stdout_text, outcome.error, outcome.stderr_text);
  };

  ASSERT_FALSE(StashRecoveryClusterConfigFiles());
  // The content id goes between the stem and the extension: content -1 turns postgresql.conf into
  // postgresql-1.conf, and content 0 into postgresql0.conf.
  for (const char* name : {"postgresql-1.conf", "pg_hba-1.conf", "postgresql0.conf", "pg_hba0.conf"}) {
    EXPECT_TRUE(Sys().PathExists(HomePath(std::string("stash/") + name))) << name;
  }
  EXPECT_EQ(*Sys().ReadFile(HomePath("stash/pg_hba0.conf")), "pg_hba.conf of vtseg0");
  EXPECT_THAT(LogText(), HasSubstr("Saving configuration files from coordinator and primary segments\n"));

  // The same layout described with version 6.27.1 makes the log say master where the first run
  // said coordinator.
  Describe({Row(1, -1, "p", "cdw", 5432, "/data/vtseg-1"), Row(2, 0, "p", "sdw1", 6000, "/data/vtseg0")},
           testing::Version(6, 27, 1));
  executor_->OnCommand = [](const cluster::ShellCommand& command, size_t) {
    // The coordinator's copy succeeds and only content 0 fails, which is enough for the whole call
    // to return an error.
    return FakeExecutor::Answer("", command.Content == 0 ? Error::New("exit status 1") : Error(), "cp: denied");
  };
  EXPECT_EQ(StashRecoveryClusterConfigFiles().Message(), "failed to copy config files for one or several segments");
  // The last command of the last run belongs to content 0. Its two copies are joined by &&, so a
  // failure of the first one also fails the command.
  EXPECT_EQ(executor_->Runs.back().back().Command.argv.back(),
            Sprintf("cp /data/vtseg0/postgresql.conf  %s/postgresql0.conf &&\ncp /data/vtseg0/pg_hba.conf  "
                    "%s/pg_hba0.conf;",
                    HomePath("stash"), HomePath("stash")));
  EXPECT_THAT(LogText(), HasSubstr("Saving configuration files from master and primary segments\n"));
  EXPECT_THAT(LogText(), HasSubstr("Error occurred while running command \"cp\" on the cluster: Could not copy "
                                   "recovery cluster config file\n"));
}

TEST_F(StashTest, EmptyingTheStashKeepsDirectoriesAndQuotesThePath) {
  env_["SAVR_HOME"] = HomePath("it's home");
  MakeHomeDir("it's home/stash/keep");
  ASSERT_FALSE(Sys().WriteFileAtomic(HomePath("it's home/stash/postgresql0.conf"), "x", 0644));
  // A plain * in the shell does not match names that begin with a dot, so this file shows that
  // hidden files are removed too.
  ASSERT_FALSE(Sys().WriteFileAtomic(HomePath("it's home/stash/.hidden"), "x", 0644));
  // Both instances are on host cdw and share one stash, so a single command is expected and not
  // one for each instance.
  Describe({Row(1, -1, "p", "cdw", 5432, "/c/vtseg-1"), Row(2, 0, "p", "cdw", 6000, "/d/vtseg0")});
  executor_->OnCommand = [](const cluster::ShellCommand& command, size_t) {
    // Here the whole argument list is run as generated, so the quoting of the blank and the quote
    // in the path is tested by a real process.
    ProcessOutcome outcome = PosixProcessRunner().Run(command.Command);
    return FakeExecutor::Answer(outcome.stdout_text, outcome.error, outcome.stderr_text);
  };
  ASSERT_FALSE(RemoveVtinitsystemConfigFiles());
  ASSERT_EQ(executor_->Runs.back().size(), 1u);  // one command per host
  Result<std::vector<std::string>> left = Sys().ListDirectory(HomePath("it's home/stash"));
  EXPECT_EQ(*left, std::vector<std::string>{"keep"});
  EXPECT_THAT(LogText(), HasSubstr("Remove any existing stashed configuration files in coordinator and primary "
                                   "segments\n"));
}

}  // namespace
}  // namespace savr::recovery
