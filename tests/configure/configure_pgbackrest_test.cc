/*
 * Takes DoPgbackrestConfigure through the states of the configuration directory in order: missing,
 * empty, then holding a file. In each state the reconfigure flag decides whether the call is
 * refused with advice or goes on. The steps build on each other, since each one changes the
 * directory for the next.
 */
#include <memory>

#include <gtest/gtest.h>

#include "cluster/current.h"
#include "common/system.h"
#include "configure/stages.h"
#include "support/fake_executor.h"
#include "support/temp_home.h"

namespace savr {
namespace {

// A set-up cluster (so no database is asked) and a SAVR_HOME of its own.
class PgbackrestConfigureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cluster::SegConfig coordinator;
    coordinator.ContentID = -1;
    coordinator.Role = "p";
    coordinator.Hostname = "c1";
    setup::VTDBCluster() = cluster::NewCluster({coordinator});
  }

  testing::TempHome home_;
  setup::ScopedCurrentCluster current_;
  testing::FakeExecutor executor_;
};

TEST_F(PgbackrestConfigureTest, ConfigurationDirectoryDecidesBetweenConfigureAndReconfigure) {
  const std::string dir = home_.Path("configs");
  // This file is never created. A call that passes the directory check therefore stops with
  // "unable to generate config files: ", which shows how far it got.
  const std::string missing_repo_file = home_.Path("none.yml");

  Error missing = DoPgbackrestConfigure(false, missing_repo_file);
  EXPECT_EQ(missing.Message().rfind("open " + dir, 0), 0u) << missing.Message();

  ASSERT_FALSE(Sys().MakeDirectories(dir, 0755));
  EXPECT_EQ(DoPgbackrestConfigure(true, missing_repo_file).Message(),
            "directory " + dir +
                " is empty.\nRun configure backup with '--config-file' option to configure the cluster for backup");
  // Past the directory check, the repository configuration file is read.
  EXPECT_EQ(DoPgbackrestConfigure(false, missing_repo_file).Message().rfind("unable to generate config files: ", 0),
            0u);

  // A single hidden file is enough to make the directory count as not empty, which swaps the
  // answers for the two flags.
  ASSERT_FALSE(Sys().WriteFileAtomic(dir + "/.leftover", "", 0600));
  EXPECT_EQ(DoPgbackrestConfigure(false, missing_repo_file).Message(),
            "directory " + dir +
                " isn't empty.\nRun configure backup with '--reconfigure' option to update the existing SAVR "
                "configuration files");
  EXPECT_EQ(DoPgbackrestConfigure(true, missing_repo_file).Message().rfind("unable to generate config files: ", 0), 0u);
}

}  // namespace
}  // namespace savr
