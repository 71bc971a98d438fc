/*
 * Checks questions that are answered by looking at a directory: whether the coordinator is in
 * recovery, whether its server is alive, and whether a directory is empty, plus the export line
 * that names the coordinator's directory. Where the answer depends on the VTDB version, the test
 * sets the global version before each call. The marker and pid files are written to real
 * directories, and the check for a live server also runs its commands for real.
 */
#include "recovery/cluster_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/quote.h"
#include "recovery/layout_fixture.h"
#include "recovery/recovery_fixture.h"

namespace savr::recovery {
namespace {

using ::testing::HasSubstr;

class ClusterProbeTest : public testing::RecoveryFixture {};

TEST_F(ClusterProbeTest, RecoveryIsSeenInTheCoordinatorsDataDirectory) {
  struct Case {
    dbconn::VTDBVersion version;
    std::vector<std::string> files;
    bool in_recovery;
  };
  // On 7.3 recovery.signal decides and recovery.conf means nothing. On 6.27.1 it is the reverse,
  // and a recovery.done beside recovery.conf says that recovery is over.
  const Case cases[] = {
      {testing::Version(7, 3), {"recovery.signal"}, true},
      {testing::Version(7, 3), {"recovery.conf"}, false},
      {testing::Version(6, 27, 1), {"recovery.conf"}, true},
      {testing::Version(6, 27, 1), {"recovery.conf", "recovery.done"}, false},
      {testing::Version(6, 27, 1), {"recovery.signal"}, false},
  };
  for (const Case& c : cases) {
    setup::VTDBVersion() = c.version;
    // All rows share one directory, so markers from the previous row have to go first.
    for (const char* name : {"recovery.signal", "recovery.conf", "recovery.done"}) {
      DefaultSystem().RemoveAll(Path(std::string("coordinator/") + name));
    }
    for (const std::string& name : c.files) Write(Path(std::string("coordinator/") + name), "");
    EXPECT_EQ(ClusterIsInRecovery(), c.in_recovery) << c.version.VersionString << " " << c.files[0];
  }
  // Without a cluster there is no coordinator directory to look in, and the answer is false.
  setup::VTDBCluster() = {};
  EXPECT_FALSE(ClusterIsInRecovery());
}

TEST_F(ClusterProbeTest, ServerRunsOnlyWhileItsPidFileNamesALiveProcess) {
  RunForReal();
  std::string dir = Path("coordinator");
  EXPECT_FALSE(IsPostgresRunning(dir));
  // The first line of the file is the process ID. The test's own ID is certain to belong to a live
  // process.
  Write(dir + "/postmaster.pid", std::to_string(::getpid()) + "\n" + dir + "\n1700000000\n5432\n");
  EXPECT_TRUE(IsPostgresRunning(dir));
  // Far above any pid the kernel hands out.
  Write(dir + "/postmaster.pid", "99999999\n" + dir + "\n1700000000\n5432\n");
  EXPECT_FALSE(IsPostgresRunning(dir));
}

TEST_F(ClusterProbeTest, ExportLineNamesTheDataDirectoryVariableOfTheVersion) {
  setup::VTDBVersion() = testing::Version(7, 3);
  EXPECT_EQ(ExportCoordinatorDataDirString("/data/coordinator/vtseg-1"),
            "export COORDINATOR_DATA_DIRECTORY=/data/coordinator/vtseg-1");
  // The line is shell text, so a directory with a blank must be quoted or it would be split.
  EXPECT_EQ(ExportCoordinatorDataDirString("/data/my coordinator"),
            "export COORDINATOR_DATA_DIRECTORY='/data/my coordinator'");
  setup::VTDBVersion() = testing::Version(6, 27, 1);
  EXPECT_EQ(ExportCoordinatorDataDirString("/data/master"), "export MASTER_DATA_DIRECTORY=/data/master");
  // For 5.28 there is no line at all.
  setup::VTDBVersion() = testing::Version(5, 28);
  EXPECT_EQ(ExportCoordinatorDataDirString("/data/master"), "");
}

using ClusterProbeFiles = LayoutTest;

TEST_F(ClusterProbeFiles, DirectoryIsEmptyOnlyWithoutAnyEntry) {
  MakeHomeDir("stash");
  Result<bool> empty = IsDirEmpty(HomePath("stash"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(*empty);

  // A hidden file counts as an entry, though a plain listing would not show it.
  ASSERT_FALSE(Sys().WriteFileAtomic(HomePath("stash/.hidden"), "", 0644));
  empty = IsDirEmpty(HomePath("stash"));
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(*empty);

  // A missing directory is an error and must not pass for an empty one.
  EXPECT_THAT(IsDirEmpty(HomePath("missing")).error().Message(), HasSubstr("no such file or directory"));
}

}  // namespace
}  // namespace savr::recovery
