/*
 * Tests the two sources of a restore configuration: a file given by the user and a description of
 * the existing cluster. For the user's file, DoConfigureRestore validates it, empties the stash on
 * the hosts, and only then replaces the stored read-only copy and writes the engine configuration;
 * a table of failures checks that the earlier copy survives. For an existing cluster, Describe
 * supplies the segment rows, and CreateRestoreConfigFileContent reduces them to hosts, a base
 * port, directories and a prefix, refusing clusters that these values cannot reproduce.
 */
#include "recovery/configure_restore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recovery/layout_fixture.h"

namespace savr::recovery {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Two hosts with two data directories each hold the four segments: 0 and 1 on a, 2 and 3 on b, in
// /d1 and /d2 in turn. Content 3 is therefore in /d2/vtseg3.
constexpr char kUserFile[] =
    "# the recovery cluster\npguser: vtadmin\nnum_segments: 4\nprefix: vtseg\nsegment_hosts: [a, b]\n"
    "segment_port_base: 6000\ndata_directories: [/d1, /d2]\ncoordinator_host: cdw\ncoordinator_port: 5432\n"
    "coordinator_data_directory: /c\n";

class CustomConfigureRestoreTest : public LayoutTest {
 public:
  void SetUp() override {
    LayoutTest::SetUp();
    // The server version is read from this local command's output. 7.3.0 is the lowest version 7
    // release that is accepted.
    executor_->OnLocal = [](const std::string&) {
      return cluster::LocalOutput{"postgres (Vantari Database) 7.3.0 build dev\n", {}};
    };
    ASSERT_FALSE(Sys().WriteFileAtomic(HomePath("repo.yml"), "type: posix\npath: /repo\n", 0644));
    ASSERT_FALSE(Sys().WriteFileAtomic(HomePath("user.yml"), kUserFile, 0644));
    flags_.ConfigFile = HomePath("repo.yml");
    flags_.RecoveryClusterConfigFile = HomePath("user.yml");
    flags_.RecoveryClusterConfigFileGiven = true;
  }

  // Text of every command of the run with that index.
  std::vector<std::string> Run(size_t index) const {
    std::vector<std::string> texts;
    for (const cluster::ShellCommand& command : executor_->Runs.at(index)) texts.push_back(command.CommandString);
    return texts;
  }

  // Public because the lambdas of FailureCase change it from outside the class.
  ConfigureRestoreFlags flags_;
};

TEST_F(CustomConfigureRestoreTest, StoresTheUsersFileReadOnlyAndEmptiesTheStashOnEveryHost) {
  MakeHomeDir("logs");
  ASSERT_FALSE(Sys().WriteFileAtomic(HomePath("logs/delete_mirrors_for_restore.sh"), "old", 0755));
  // The earlier copy is read-only, as a previous run would leave it, and that must not prevent
  // replacing it.
  ASSERT_FALSE(Sys().WriteFileAtomic(HomePath("current-restore-config.yml"), "an earlier copy", 0444));

  ASSERT_FALSE(DoConfigureRestore(flags_));

  // The copy is the user's text as it stands, with its comment line and inline lists, not a
  // rewritten form of the parsed values.
  EXPECT_EQ(*Sys().ReadFile(HomePath("current-restore-config.yml")), kUserFile);
  EXPECT_EQ(ModeOf(HomePath("current-restore-config.yml")), 0444u);
  EXPECT_FALSE(Sys().PathExists(HomePath("logs/delete_mirrors_for_restore.sh")));
  // With -mindepth 1 and -type f the stash directory itself remains and only files are deleted.
  // The two blanks after the 1 are part of the text compared.
  std::string find = Sprintf("find %s -mindepth 1  -type f -delete", HomePath("stash"));
  std::string user = Sys().CurrentUser()->name;
  // The coordinator's command runs locally through bash, the others through ssh. Hosts a and b get
  // one command each although each holds two segments.
  EXPECT_EQ(Run(0),
            (std::vector<std::string>{"bash -c " + find, Sprintf("ssh -o StrictHostKeyChecking=no %s@a %s", user, find),
                                      Sprintf("ssh -o StrictHostKeyChecking=no %s@b %s", user, find)}));
  ASSERT_EQ(executor_->Runs.size(), 2u);  // then the engine configuration files
  EXPECT_THAT(Run(1).front(), HasSubstr("rsync"));
  EXPECT_EQ(setup::VTDBCluster().GetDirForContent(3), "/d2/vtseg3");
  EXPECT_THAT(LogText(), HasSubstr("Configuring restore\n"));
  EXPECT_THAT(LogText(), HasSubstr(Sprintf("Successfully created pgbackrest configuration files for restore at %s for "
                                           "the VTDB recovery cluster\n",
                                           HomePath("configs"))));
}

struct FailureCase {
  const char* name;
  std::function<void(CustomConfigureRestoreTest&)> arrange;
  std::string error;
  size_t runs;  // cluster runs before the failure
};

// GoogleTest finds this function by its argument type and prints the name of the case where it
// would otherwise dump the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CustomConfigureRestoreFailureTest : public CustomConfigureRestoreTest,
                                          public ::testing::WithParamInterface<FailureCase> {};

// The stored copy may be replaced only after everything that can fail here has passed, so that a
// failed attempt leaves the last good configuration usable.
TEST_P(CustomConfigureRestoreFailureTest, StopsBeforeTheStoredCopyIsReplaced) {
  ASSERT_FALSE(Sys().WriteFileAtomic(HomePath("current-restore-config.yml"), "an earlier copy", 0444));
  GetParam().arrange(*this);
  EXPECT_THAT(DoConfigureRestore(flags_).Message(), HasSubstr(GetParam().error));
  EXPECT_EQ(executor_->Runs.size(), GetParam().runs);
  EXPECT_EQ(*Sys().ReadFile(HomePath("current-restore-config.yml")), "an earlier copy");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CustomConfigureRestoreFailureTest,
    ::testing::Values(
        FailureCase{"invalid file",
                    [](CustomConfigureRestoreTest& t) {
  // Only pguser is set, so the first complaint in the list must be about the prefix. The ASSERT
  // leaves this lambda only, not the test that calls it.
  ASSERT_FALSE(Sys().WriteFileAtomic(t.HomePath("user.yml"), "pguser: vtadmin\n", 0644));
                    },
                    "unable to configure cluster from restore config: unable to configure cluster from restore "
                    "config: following errors were found in the restore config yaml file\nprefix field is empty\n",
                    0},
        FailureCase{"missing file",
                    [](CustomConfigureRestoreTest& t) { t.flags_.RecoveryClusterConfigFile = t.HomePath("none.yml"); },
                    "unable to read restore configuration file: ", 0},
        FailureCase{"stash on one host",
                    [](CustomConfigureRestoreTest& t) {
  // The command has gone to all hosts by the time b fails, hence one run. The second run, which
  // sends the engine configuration, must not follow.
  t.executor_->OnCommand = [](const cluster::ShellCommand& command, size_t) {
    return FakeExecutor::Answer("", command.Host == "b" ? Error::New("exit status 1") : Error(),
                                "find: no such directory");
  };
                    },
                    "failed to remove existing stashed configuration files for one or several segments", 1},
    FailureCase{"older server",
                [](CustomConfigureRestoreTest& t) {
  // 7.2.1 is below the minimum, and this is noticed before any command goes to the cluster.
  t.executor_->OnLocal = [](const std::string&) {
    return cluster::LocalOutput{"postgres (Vantari Database) 7.2.1 build dev\n", {}};
  };
                },
                "minimum supported VTDB7 version is 7.3.0", 0}));

TEST_F(CustomConfigureRestoreTest, HostsWhoseStashCannotBeEmptiedAreLogged) {
  executor_->OnCommand = [](const cluster::ShellCommand& command, size_t) {
    return FakeExecutor::Answer("", command.Host == "b" ? Error::New("exit status 1") : Error(),
                                "find: no such directory");
  };
  // True means an error was returned: one host that cannot be emptied is enough to stop.
  ASSERT_TRUE(DoConfigureRestore(flags_));
  EXPECT_THAT(LogText(), HasSubstr("[ERROR]:-Failed to remove stashed config file\n"));
  EXPECT_THAT(LogText(),
              HasSubstr("Failed to delete file on host b with error exit status 1: find: no such directory"));
  // Host a succeeded, so the log must not mention it among the failures.
  EXPECT_THAT(LogText(), Not(HasSubstr("on host a ")));
}

TEST(ConfigureRestoreFlags, OneOfThePairIsNeeded) {
  EXPECT_EQ(ValidateFlags({}).Message(),
            "need to provide either --use-existing-cluster or --recovery-cluster-config-file");
  EXPECT_FALSE(ValidateFlags({"c.yml", "", false, true}));
}

// A coordinator and two primaries on each of s1 and s2, in /data1/p and /data2/p.
std::vector<cluster::SegConfig> ExistingCluster() {
  // The coordinator's directory ends in a slash, which has to be ignored when it is split: the
  // parent is /data/c, and the last part, vtseg-1, gives the prefix vtseg once the content -1 is
  // taken off.
  return {Row(1, -1, "p", "cdw", 5432, "/data/c/vtseg-1/"), Row(2, 0, "p", "s1", 6000, "/data1/p/vtseg0"),
          Row(3, 1, "p", "s1", 6001, "/data2/p/vtseg1"), Row(4, 2, "p", "s2", 6000, "/data1/p/vtseg2"),
          Row(5, 3, "p", "s2", 6001, "/data2/p/vtseg3")};
}

using DescribeClusterTest = LayoutTest;

TEST_F(DescribeClusterTest, DescribesTheRunningClusterUnderTheVersionsKeys) {
  // The user name in the description comes from this variable.
  env_["PGUSER"] = "dba";
  Describe(ExistingCluster(), testing::Version(7, 3));
  Result<RecoveryClusterConfig> v7 = CreateRestoreConfigFileContent();
  ASSERT_TRUE(v7.ok()) << v7.error().Message();
  // The last three values belong to the master_ keys and stay empty for version 7. For version 6
  // it is the other way round: the master_ keys are filled and the coordinator_ keys are written
  // as empty or 0.
  RecoveryClusterConfig expected{"dba", 4,    "vtseg",   {"s1", "s2"}, 6000, {"/data1/p", "/data2/p"},
                                 "cdw", 5432, "/data/c", "",           0,    ""};
  EXPECT_EQ(*v7, expected);

  Describe(ExistingCluster(), testing::Version(6, 27, 1));
  Result<RecoveryClusterConfig> v6 = CreateRestoreConfigFileContent();
  ASSERT_TRUE(v6.ok()) << v6.error().Message();
  ASSERT_FALSE(CreateRecoveryClusterConfigFile(*v6));
  EXPECT_EQ(*Sys().ReadFile(HomePath("current-restore-config.yml")),
            "pguser: dba\nnum_segments: 4\nprefix: vtseg\nsegment_hosts:\n  - s1\n  - s2\nsegment_port_base: 6000\n"
            "data_directories:\n  - /data1/p\n  - /data2/p\ncoordinator_host: \"\"\ncoordinator_port: 0\n"
            "coordinator_data_directory: \"\"\nmaster_host: cdw\nmaster_port: 5432\nmaster_data_directory: /data/c\n");
  EXPECT_EQ(ModeOf(HomePath("current-restore-config.yml")), 0444u);
  EXPECT_THAT(LogText(), HasSubstr("Recovery Cluster Info: \npguser: dba\n"));
}

// A description that a restore would lay out differently is refused.
TEST_F(DescribeClusterTest, RefusesClustersTheDescriptionWouldMisplace) {
  struct Case {
    const char* name;
    std::function<void(std::vector<cluster::SegConfig>&)> change;
    std::string error;
  };
  // The description is laid out again and compared with the real rows. With three hosts and two
  // directories it would give 3 * 2 = 6 segments where 4 exist. In the mirror row, /mirror1/p is
  // taken as the first data directory from content 0, so content 0 itself fits and the mismatch
  // only shows at content 2. In the row without a prefix, taking -1 off the directory name leaves
  // nothing.
  const Case cases[] = {
      {"directory of its own", [](auto& rows) { rows[4].DataDir = "/elsewhere/vtseg3"; },
       "content 3 is at s2:6001 in /elsewhere/vtseg3, the description would place it at s2:6001 in /data2/p/vtseg3"},
      {"port of its own", [](auto& rows) { rows[3].Port = 7000; }, "content 2 is at s2:7000"},
      {"uneven hosts", [](auto& rows) { rows[4].Hostname = rows[4].Address = "s3"; },
       "it has 4 primary segments, the description 6"},
      {"mirror acting as primary", [](auto& rows) { rows[1].DataDir = "/mirror1/p/vtseg0"; },
       "content 2 is at s2:6000 in /data1/p/vtseg2, the description would place it at s2:6000 in /mirror1/p/vtseg2"},
      {"coordinator named otherwise", [](auto& rows) { rows[0].DataDir = "/data/c/coordinator"; },
       "content -1 is at cdw:5432 in /data/c/coordinator"},
      {"no prefix", [](auto& rows) { rows[0].DataDir = "/data/c/-1"; },
       "cannot derive the data directory prefix from the coordinator data directory \"/data/c/-1\""},
      {"no segments", [](auto& rows) { rows.resize(1); }, "it needs a coordinator and at least one segment"},
      {"a blank in a directory", [](auto& rows) { rows[0].DataDir = "/data/c x/vtseg-1"; },
       "following errors were found in the restore config yaml file\ncoordinator_data_directory \"/data/c x\" must "
       "not contain blanks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row changes its own copy, so one change does not reach the next row.
    std::vector<cluster::SegConfig> rows = ExistingCluster();
    c.change(rows);
    Describe(rows);
    EXPECT_THAT(CreateRestoreConfigFileContent().error().Message(), HasSubstr(c.error));
  }
}

// The directories are the parents of the primaries on the host of content 0, in content order. The
// added row is a mirror on that same host, so filtering by host alone would let /mirror/p in.
TEST_F(DescribeClusterTest, DataDirectoriesComeFromContentZerosHostInOrder) {
  std::vector<cluster::SegConfig> rows = ExistingCluster();
  rows.push_back(Row(6, 0, "m", "s1", 7000, "/mirror/p/vtseg0"));
  Describe(rows);
  EXPECT_EQ(GetSegDataDirs(), (std::vector<std::string>{"/data1/p", "/data2/p"}));
}

// A file with mode 0444 cannot be opened for writing by an ordinary user, so the second write has
// to put a new file in its place, and that one must be read-only again.
TEST_F(DescribeClusterTest, SecondWriteReplacesTheReadOnlyCopy) {
  ASSERT_FALSE(WriteRecoveryClusterConfigContents("first\n"));
  ASSERT_FALSE(WriteRecoveryClusterConfigContents("second\n"));
  EXPECT_EQ(*Sys().ReadFile(HomePath("current-restore-config.yml")), "second\n");
  EXPECT_EQ(ModeOf(HomePath("current-restore-config.yml")), 0444u);
  EXPECT_THAT(SaveRecoveryClusterConfigFile(HomePath("none.yml")).Message(),
              HasSubstr("unable to open restore configuration file: "));
}

}  // namespace
}  // namespace savr::recovery
