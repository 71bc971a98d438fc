// A leaf whose operation fails: the LogError lines, status 1, and every entry
// in the log file with the exact prefix.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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

struct LeafCase {
  std::vector<std::string> args;
  std::string error_line;  // after the prefix
};

void PrintTo(const LeafCase& c, std::ostream* os) {
  for (const std::string& arg : c.args) *os << arg << ' ';
}

class LeafFailureTest : public ::testing::TestWithParam<LeafCase> {};

TEST_P(LeafFailureTest, LogsTheErrorContextAndExitsWithOne) {
  const LeafCase& c = GetParam();
  testing::SavrRun run = RunSavr(c.args);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(std::regex_match(run.err, std::regex(PrefixPattern(run.pid, "ERROR") + c.error_line + "\n")))
      << run.err;
  std::string log_file = LogFileOf(run.out);
  ASSERT_NE(log_file, "") << run.out;
  EXPECT_EQ(run.out, "Please refer to " + log_file + " file for details.\n");
  EXPECT_THAT(ReadWholeFile(log_file), HasSubstr(run.err));
}

// Leaves whose operation is still to come fail the same way everywhere; the
// working leaves' failures are covered by their own tests.
INSTANTIATE_TEST_SUITE_P(
    UnavailableLeaf, LeafFailureTest,
    ::testing::Values(
        LeafCase{{"read-replica", "enable"},
                 "error occurred while enabling Read Replica mode: savr read-replica enable is not available yet"},
        LeafCase{{"read-replica", "disable"},
                 "error occurred while disabling Read Replica mode: savr read-replica disable is not available yet"},
        LeafCase{{"promote"}, "error occurred while promoting recovery cluster: savr promote is not available yet"},
        // Global options anywhere on the line, and the hidden ones.
        LeafCase{{"--quiet", "info", "restore", "--test-suffix", "t1"},
                 "Error occurred while getting restore information: savr info restore is not available yet"}));

// configure restore asks the installed server for its version before
// anything else; a server below the supported versions stops it there.
TEST(ConfigureRestoreOutcomeTest, UnsupportedServerFailsTheCommand) {
  char dir[] = "/tmp/savr-postgres-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string postgres = std::string(dir) + "/postgres";
  std::ofstream(postgres) << "#!/bin/sh\necho 'postgres (Vantari Database) 7.2.1 build dev'\n";
  chmod(postgres.c_str(), 0755);
  std::string path = std::getenv("PATH");
  setenv("PATH", (std::string(dir) + ":" + path).c_str(), 1);
  testing::SavrRun run = RunSavr({"configure", "restore", "--config-file", "c.yml", "--use-existing-cluster"});
  setenv("PATH", path.c_str(), 1);
  std::remove(postgres.c_str());
  rmdir(dir);

  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(std::regex_match(run.err, std::regex(PrefixPattern(run.pid, "ERROR") +
                                                   "error occurred while configuring for restore: minimum supported "
                                                   "VTDB7 version is 7\\.3\\.0 for savr version 1\\.2\\.0 but "
                                                   "detected VTDB version 7\\.2\\.1\n")))
      << run.err;
}

TEST(LeafVerbosityTest, DebugShowsTheCommandLineAndTheFileAlwaysGetsIt) {
  testing::SavrRun quiet = RunSavr({"backup", "-t", "full"});
  std::string debug_line = "Running command: savr backup -t full\n";
  EXPECT_THAT(quiet.out, ::testing::Not(HasSubstr("Running command")));
  std::string log = ReadWholeFile(LogFileOf(quiet.out));
  EXPECT_TRUE(std::regex_search(log, std::regex(PrefixPattern(quiet.pid, "DEBUG") + debug_line)));

  testing::SavrRun debug = RunSavr({"--debug", "backup", "-t", "full"});
  EXPECT_EQ(debug.status, 1);
  EXPECT_TRUE(std::regex_search(
      debug.out, std::regex("^" + PrefixPattern(debug.pid, "DEBUG") + "Running command: savr --debug backup -t full\n")))
      << debug.out;
}

}  // namespace
}  // namespace savr
