// What a real PostgreSQL 15 server reads from the files the recovery side
// writes: setting values carrying awkward restore point names, and client
// access rules (tests/cluster/pg_fixture.sh runs the server).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include "common/format.h"
#include "common/process.h"
#include "recovery/gucs.h"
#include "recovery/pg_hba.h"
#include "recovery/recovery_fixture.h"

namespace savr::recovery {
namespace {

const std::string kBin = "/usr/lib/postgresql/15/bin";

// Cuts the file name off __FILE__ at its last slash, so the script is found relative to this
// source file: a path ending in recovery/server_read_back_test.cc gives
// recovery/../cluster/pg_fixture.sh.
std::string FixtureScript() {
  std::string file = __FILE__;
  return file.substr(0, file.rfind('/')) + "/../cluster/pg_fixture.sh";
}

ProcessOutcome RunProgram(std::vector<std::string> argv) {
  return PosixProcessRunner().Run({std::move(argv), std::nullopt});
}

// The fixture's server runs as savrtest when the tests run as root.
std::vector<std::string> AsServerOwner(std::vector<std::string> argv) {
  if (::geteuid() != 0) return argv;
  // The `--` ends runuser's own options, so flags of the wrapped program such as -C and -D reach
  // that program instead of being parsed by runuser.
  argv.insert(argv.begin(), {"runuser", "-u", "savrtest", "--"});
  return argv;
}

class ServerReadBackTest : public testing::RecoveryFixture {
 protected:
  // Starts one server for the whole suite. Each early return leaves port_ at 0, which SetUp takes
  // as the sign to skip the test.
  static void SetUpTestSuite() {
    if (::access((kBin + "/initdb").c_str(), X_OK) != 0) return;
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // string constant.
    char dir[] = "/tmp/savr-recovery-pg-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return;
    // Set before the start is tried, so TearDownTestSuite runs the stop command even when the
    // start failed.
    server_dir_ = dir;
    ProcessOutcome started = RunProgram({"bash", FixtureScript(), "start", server_dir_});
    if (!started.error) port_ = std::stoi(started.stdout_text);
  }
  static void TearDownTestSuite() {
    if (!server_dir_.empty()) RunProgram({"bash", FixtureScript(), "stop", server_dir_});
  }

  void SetUp() override {
    if (port_ == 0) GTEST_SKIP() << "no PostgreSQL 15 server could be started";
    RecoveryFixture::SetUp();
    // The described coordinator (content -1) has the real server's port and data directory, so the
    // edits made by the code under test land in files that this server can read.
    UseCluster({testing::Primary(-1, "localhost", port_, DataDir())});
    RunForReal();
  }

  static std::string DataDir() { return server_dir_ + "/data"; }

  // Edits as root leave root's files behind; the server must read them.
  void HandToServer(const std::string& file) {
    if (::geteuid() == 0) RunProgram({"chown", "savrtest", DataDir() + "/" + file});
  }

  // Runs one statement in a fresh psql session. -A and -t leave bare rows with fields joined by
  // '|', and -X keeps a personal psqlrc from changing that format.
  std::vector<std::string> Query(const std::string& sql) {
    ProcessOutcome out = RunProgram({kBin + "/psql", "-h", "127.0.0.1", "-p", std::to_string(port_), "-U", "savrtest",
                                     "-d", "postgres", "-AtX", "-c", sql});
    EXPECT_FALSE(out.error) << out.stderr_text;
    std::vector<std::string> lines;
    // A final newline adds no empty last row: for "a\nb\n" begin goes 0, 2, 4 and stops at the
    // size. A last line without a newline is still kept.
    for (size_t begin = 0, end; begin < out.stdout_text.size(); begin = end + 1) {
      end = out.stdout_text.find('\n', begin);
      if (end == std::string::npos) end = out.stdout_text.size();
      lines.push_back(out.stdout_text.substr(begin, end - begin));
    }
    return lines;
  }

  static inline std::string server_dir_;
  static inline int port_ = 0;
};

TEST_F(ServerReadBackTest, ServerReadsTheRestorePointNamesAsGiven) {
  for (const std::string& name : testing::kAwkwardRestorePointNames) {
    ASSERT_FALSE(ApplyGUCEdits(
        SetRecoveryTargetName(name, Sprintf("recovery_target_name set as %s by savr restore command", name))));
    HandToServer("postgresql.auto.conf");
    // With -C the program reads the configuration files, prints the one value and exits, so each
    // name is parsed anew from disk without reloading the running server.
    ProcessOutcome shown =
        RunProgram(AsServerOwner({kBin + "/postgres", "-C", "recovery_target_name", "-D", DataDir()}));
    ASSERT_FALSE(shown.error) << shown.stderr_text;
    EXPECT_EQ(shown.stdout_text, name + "\n");
  }
}

TEST_F(ServerReadBackTest, ServerAcceptsEveryGeneratedAccessRule) {
  const std::vector<std::string> coordinator = {"127.0.0.1", "10.0.0.5", "::1", "fe80::1"};
  const std::string user = "odd \"user\" x";
  Result<std::string> coordinator_file = WritePgHbaConfigToTempFile(
      {"# sample comment", "#"}, home_.Path(), {{-1, coordinator}, {0, {"127.0.0.1", "10.0.0.7", "::1"}}},
      setup::VTDBCluster().Segments[0], user);
  ASSERT_TRUE(coordinator_file.ok());
  std::vector<std::string> rules = BuildSegmentPgHbaConfEntries(0, {"127.0.0.1", "10.0.0.7", "::1"}, coordinator, user);

  Result<std::string> original = DefaultSystem().ReadFile(DataDir() + "/pg_hba.conf");
  ASSERT_TRUE(original.ok());
  // count(error) skips nulls, so the second field is the number of lines the server could not
  // parse.
  const std::string count_and_users =
      "SELECT count(*), count(error), string_agg(DISTINCT user_name::text, ' ') FROM pg_hba_file_rules";

  // The view parses the file as it stands on disk, while logins go by the rules loaded earlier. As
  // nothing reloads the server, Query can still connect. Mode 0644 lets the server read a file
  // that root has just written.
  ASSERT_FALSE(DefaultSystem().WriteFileAtomic(DataDir() + "/pg_hba.conf", Read(*coordinator_file), 0644));
  std::vector<std::string> coordinator_rows = Query(count_and_users);
  std::string segment_text;
  for (const std::string& rule : rules) segment_text += rule + "\n";
  ASSERT_FALSE(DefaultSystem().WriteFileAtomic(DataDir() + "/pg_hba.conf", segment_text, 0644));
  std::vector<std::string> segment_rows = Query(count_and_users);
  // The server is shared by the suite, so its own rules go back before the results are compared.
  // With mode 0600 only the owner can read them, hence the change of owner that follows.
  ASSERT_FALSE(DefaultSystem().WriteFileAtomic(DataDir() + "/pg_hba.conf", *original, 0600));
  HandToServer("pg_hba.conf");

  // 13 rules for the coordinator, 11 for the segment, none refused; the user
  // is read back as one name, quotes and blanks included.
  EXPECT_EQ(coordinator_rows, std::vector<std::string>{"13|0|{\"odd \\\"user\\\" x\"}"});
  // user_name is an array, so its text form has braces, and a name with quotes or blanks is quoted
  // with backslash escapes. The segment's rules also name all, which gives the second distinct
  // value.
  EXPECT_EQ(segment_rows, std::vector<std::string>{"11|0|{\"odd \\\"user\\\" x\"} {all}"});
}

}  // namespace
}  // namespace savr::recovery
