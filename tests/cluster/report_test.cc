/*
 * Checks the text of failure reports, both for one local command and for commands run across a
 * cluster, and how a failed run is logged and returned. The fixture supplies a small current
 * cluster, a version and an environment, which the reports draw on for host, port, wording and log
 * paths. One set of finished commands with a single failure feeds both ways of building a report,
 * so their texts can be compared with the same expected string.
 */
#include "cluster/report.h"

#include <gtest/gtest.h>

#include "cluster/current.h"
#include "cluster/test_log.h"
#include "common/system.h"
#include "support/temp_home.h"
#include "support/test_cluster.h"

namespace savr::setup {
namespace {

cluster::SegConfig Row(int content, const std::string& host, int port) {
  return testing::Primary(content, host, port, "/data");
}

class ReportTest : public ::testing::Test {
 protected:
  // The log path in the engine reports starts with this value, giving /opt/savr/logs.
  void SetUp() override { home_.Env["SAVR_HOME"] = "/opt/savr"; }

  // Content 1 failed; 0 and -1 did not.
  static std::vector<cluster::ShellCommand> Commands() {
    std::vector<cluster::ShellCommand> commands;
    // Contents -1, 0 and 1 land at indexes 0, 1 and 2, so the failed command is at index 2. The
    // tests rely on this when they list the failures as {2}.
    for (int content : {-1, 0, 1}) {
      cluster::ShellCommand c = cluster::NewShellCommand(cluster::ScopeIncludeCoordinator, content, "", {"true"});
      if (content == 1) {
        c.Finish("standard output", "standard error", Error::New("exit status 1"));
      } else {
        c.Finish("fine", "", Error());
      }
      commands.push_back(c);
    }
    return commands;
  }

  testing::TempHome home_;
  // Both segments share a host and differ in port, so a report for content 1 must show sdw1 with
  // 6001 and not 6000.
  ScopedCurrentCluster current_{cluster::NewCluster({Row(-1, "cdw", 5432), Row(0, "sdw1", 6000), Row(1, "sdw1", 6001)}),
                                {"7.3.0", {7, 3, 0}}};
};

TEST_F(ReportTest, LocalErrorNamesTheCoordinatorOrMaster) {
  const std::string tail = " host: could not label\n\nhost: cdw | port: 5432 | contentId: -1\nengine said no\n\n";
  EXPECT_EQ(FormatLocalError("could not label", "backup", "engine said no"),
            "Error occurred while running command \"backup\" on the coordinator" + tail);
  // The version is changed in place. With major version 6 the same call says master where 7 says
  // coordinator.
  VTDBVersion() = {"6.27.1", {6, 27, 1}};
  EXPECT_EQ(FormatLocalError("could not label", "backup", "engine said no"),
            "Error occurred while running command \"backup\" on the master" + tail);
}

TEST_F(ReportTest, ClusterErrorFromOutputAndFromCommandsAgree) {
  const std::string want =
      "Error occurred while running command \"backup\" on the cluster: Could not perform backup\n"
      "\nhost: sdw1 | port: 6001 | contentId: 1\nexit status 1; standard error\nstandard output\n\n";
  std::vector<cluster::ShellCommand> commands = Commands();
  // One failure, found at index 2 of the commands; the count and the index list have to agree.
  cluster::RemoteOutput output{cluster::ScopeIncludeCoordinator, 1, commands, {2}};
  EXPECT_EQ(FormatClusterErrorFromOutput("Could not perform backup", "backup", output), want);
  EXPECT_EQ(FormatClusterErrorFromCommands("Could not perform backup", "backup", commands), want);
  // The engine form is the plain report with a pointer to the log files appended. The <contentId>
  // in the path stays literal, as one line covers all segments.
  const std::string engine =
      want +
      "\nPlease refer to /opt/savr/logs/vtdb-seg<contentId>-backup.log files on the corresponding host(s) "
      "for details.\n";
  EXPECT_EQ(FormatPgbackrestClusterErrorFromOutput("Could not perform backup", "backup", output), engine);
  EXPECT_EQ(FormatPgbackrestClusterErrorFromCommands("Could not perform backup", "backup", commands), engine);
}

TEST_F(ReportTest, FailedRunIsLoggedAtItsLevelAndReturnedAsOneError) {
  const std::string report = "on the cluster: Could not perform backup\n";
  const std::string engine_pointer = "Please refer to /opt/savr/logs/vtdb-seg<contentId>-backup.log";
  struct Case {
    RunReport report;
    const char* level_word;  // VERBOSE entries carry the word DEBUG
    bool engine_logs;
  };
  const std::vector<Case> cases = {
      {{"Could not perform backup", "backup"}, "[DEBUG]", false},
      {{"Could not perform backup", "backup", true}, "[DEBUG]", true},
      {{"Could not perform backup", "backup", false, vtlog::kInfo}, "[INFO]", false},
  };
  std::vector<cluster::ShellCommand> commands = Commands();
  cluster::RemoteOutput failed{cluster::ScopeIncludeCoordinator, 1, commands, {2}};
  for (const Case& c : cases) {
    // A new log for each case, so that a match cannot come from the entry of an earlier case.
    testing::TestLog log;
    Error err = ReportFailedRun(failed, c.report, "backup failed on one or several segments");
    EXPECT_EQ(err.Message(), "backup failed on one or several segments");
    std::string text = log.Text();
    EXPECT_NE(text.find(report), std::string::npos) << text;
    // Level and message start are matched as one piece, which ties the report to an entry of that
    // level.
    EXPECT_NE(text.find(std::string(c.level_word) + ":-Error occurred"), std::string::npos) << text;
    EXPECT_EQ(text.find(engine_pointer) != std::string::npos, c.engine_logs) << text;
  }

  testing::TestLog log;
  // Finishing the command at index 2 again, now without an error, leaves no failed command in the
  // set.
  commands[2].Finish("fine", "", Error());
  cluster::RemoteOutput succeeded{cluster::ScopeIncludeCoordinator, 0, commands, {}};
  // An Error converts to true when it holds a failure, so a run without failures must give false
  // here and leave no report in the log.
  EXPECT_FALSE(ReportFailedRun(succeeded, {"Could not perform backup", "backup"}, "unused"));
  EXPECT_FALSE(LogFailedRun(succeeded, {"Could not perform backup", "backup"}));
  EXPECT_EQ(log.Text().find("Error occurred"), std::string::npos);
}

}  // namespace
}  // namespace savr::setup
