// A leaf whose operation fails: the LogError lines, status 1, and every entry
// in the log file with the exact prefix.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "common/format.h"
#include "main/savr_process.h"

namespace savr {
namespace {

using ::testing::HasSubstr;
using testing::ReadWholeFile;
using testing::RunSavr;

// "YYYYMMDD:HH:MM:SS savr:<user>:<host>:<pid>-[<level>]:-", as a pattern.
std::string PrefixPattern(int pid, const std::string& level) {
  char host[256] = {0};
  gethostname(host, sizeof host - 1);
  std::string user = getpwuid(geteuid())->pw_name;
  return Sprintf("\\d{8}:\\d{2}:\\d{2}:\\d{2} savr:%s:%s:%06d-\\[%s\\]:-", user, host, pid, level);
}

// The log file named by the "Please refer to" line.
std::string LogFileOf(const std::string& out) {
  std::smatch match;
  std::regex pointer("Please refer to (.*) file for details\\.\n");
  return std::regex_search(out, match, pointer) ? match[1].str() : "";
}

// A failed leaf: its error line with the exact prefix on standard error, the
// pointer to the log file last on standard output, the line in that file,
// and status 1.
void ExpectLoggedFailure(const testing::SavrRun& run, const std::string& error_line) {
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(std::regex_match(run.err, std::regex(PrefixPattern(run.pid, "ERROR") + error_line + "\n"))) << run.err;
  std::string log_file = LogFileOf(run.out);
  ASSERT_NE(log_file, "") << run.out;
  std::string pointer = "Please refer to " + log_file + " file for details.\n";
  EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), pointer.size())), pointer);
  EXPECT_THAT(ReadWholeFile(log_file), HasSubstr(run.err));
}

// The commands on the recovery cluster ask the installed server for its
// version before anything else, then need what configure restore stored in
// the home.
struct RecoveryLeafCase {
  std::vector<std::string> args;
  std::string server_version;
  std::string error_line;
};

void PrintTo(const RecoveryLeafCase& c, std::ostream* os) {
  for (const std::string& arg : c.args) *os << arg << ' ';
}

class RecoveryLeafTest : public ::testing::TestWithParam<RecoveryLeafCase> {};

TEST_P(RecoveryLeafTest, UnconfiguredRecoveryClusterFailsTheCommand) {
  const RecoveryLeafCase& c = GetParam();
  char dir[] = "/tmp/savr-recovery-leaf-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string postgres = std::string(dir) + "/postgres";
  std::ofstream(postgres) << "#!/bin/sh\necho 'postgres (Vantari Database) " << c.server_version << " build dev'\n";
  chmod(postgres.c_str(), 0755);
  std::string path = std::getenv("PATH");
  setenv("PATH", (std::string(dir) + ":" + path).c_str(), 1);
  setenv("SAVR_HOME", dir, 1);
  testing::SavrRun run = RunSavr(c.args);
  setenv("PATH", path.c_str(), 1);
  unsetenv("SAVR_HOME");
  std::remove(postgres.c_str());
  rmdir(dir);

  ExpectLoggedFailure(run, c.error_line);
}

INSTANTIATE_TEST_SUITE_P(
    RecoveryLeaf, RecoveryLeafTest,
    ::testing::Values(
        RecoveryLeafCase{{"configure", "restore", "--config-file", "c.yml", "--use-existing-cluster"},
                         "7.2.1",
                         "error occurred while configuring for restore: minimum supported VTDB7 version is 7.3.0 for "
                         "savr version 1.2.0 but detected VTDB version 7.2.1"},
        RecoveryLeafCase{{"read-replica", "enable"},
                         "7.3.0",
                         "error occurred while enabling Read Replica mode: configure restore command needs to be run "
                         "first"},
        RecoveryLeafCase{
            {"read-replica", "disable"},
            "6.27.1",
            "error occurred while disabling Read Replica mode: Read Replica mode is not supported for VTDB 6"},
        RecoveryLeafCase{{"promote", "--cluster-start-stop-poll-frequency", "1s"},
                         "7.3.0",
                         "error occurred while promoting recovery cluster: configure restore and restore needs to be "
                         "run first"},
        // Global options anywhere on the line, and the hidden ones.
        RecoveryLeafCase{{"--quiet", "info", "restore", "--test-suffix", "t1"},
                         "7.3.0",
                         "Error occurred while getting restore information: configure restore command needs to be run "
                         "first"}));

// With --output json standard output carries the document alone: a failed
// run leaves it empty, its INFO, ERROR and pointer lines all on standard error.
// So does --debug, whose first line (the command line) the root writes.
TEST(JsonOutputTest, FailedRunKeepsStandardOutputEmpty) {
  char dir[] = "/tmp/savr-json-leaf-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  setenv("SAVR_HOME", dir, 1);
  testing::SavrRun run = RunSavr({"info", "backup", "--output", "json"});
  testing::SavrRun debug = RunSavr({"--debug", "info", "backup", "--output", "json"});
  unsetenv("SAVR_HOME");
  rmdir(dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(std::regex_search(
      run.err, std::regex(PrefixPattern(run.pid, "INFO") + "Getting backup information from the repository\n")))
      << run.err;
  EXPECT_THAT(run.err, HasSubstr("error occurred while getting backup information: missing configuration files"));
  EXPECT_THAT(run.err, HasSubstr("Please refer to "));

  EXPECT_EQ(debug.status, 1);
  EXPECT_EQ(debug.out, "");
  EXPECT_TRUE(std::regex_search(debug.err, std::regex("^" + PrefixPattern(debug.pid, "DEBUG") +
                                                      "Running command: savr --debug info backup --output json\n")))
      << debug.err;
}

TEST(LeafVerbosityTest, DebugShowsTheCommandLineAndTheFileAlwaysGetsIt) {
  testing::SavrRun quiet = RunSavr({"backup", "-t", "full"});
  std::string debug_line = "Running command: savr backup -t full\n";
  EXPECT_THAT(quiet.out, ::testing::Not(HasSubstr("Running command")));
  std::string log = ReadWholeFile(LogFileOf(quiet.out));
  EXPECT_TRUE(std::regex_search(log, std::regex(PrefixPattern(quiet.pid, "DEBUG") + debug_line)));

  testing::SavrRun debug = RunSavr({"--debug", "backup", "-t", "full"});
  EXPECT_EQ(debug.status, 1);
  EXPECT_TRUE(std::regex_search(debug.out, std::regex("^" + PrefixPattern(debug.pid, "DEBUG") +
                                                      "Running command: savr --debug backup -t full\n")))
      << debug.out;
}

}  // namespace
}  // namespace savr
