/*
 * Checks which cluster an expire run works on: the primary, or the recovery cluster from its
 * stored configuration when the primary cannot be connected to. Each test passes a callback in
 * place of the primary's setup, and the callback's error decides the outcome. The choice is then
 * read back from the shared setup::VTDBCluster().
 */
#include "retention/cluster_choice.h"

#include <gtest/gtest.h>

#include "cluster/current.h"
#include "cluster/setup.h"
#include "home/directories.h"
#include "recovery/recovery_config.h"
#include "retention/retention_fixture.h"

namespace savr::retention {
namespace {

class ClusterChoiceTest : public testing::RetentionFixture {
 protected:
  // The recovery cluster's configuration as configure restore stores it.
  void StoreRecoveryConfig() {
    recovery::RecoveryClusterConfig config;
    config.PgUser = "vtadmin";
    config.NumSegments = 2;
    config.Prefix = "vtseg";
    config.SegmentHosts = {"rdw1"};
    config.SegmentPortBase = 7000;
    config.DataDirectories = {"/r/d1", "/r/d2"};
    config.CoordinatorHost = "rcdw";
    config.CoordinatorPort = 7432;
    config.CoordinatorDataDirectory = "/r/c";
    ASSERT_TRUE(Sys().MakeDirectories(GetHomeDir(), 0755).ok());
    ASSERT_TRUE(
        Sys()
            .WriteFileAtomic(GetRecoveryClusterConfigFileCopy(), recovery::EncodeRecoveryClusterConfig(config), 0444)
            .ok());
  }
  void SetUp() override {
    RetentionFixture::SetUp();
    // Any local command gets this answer; the version 7.3.1 expected after the switch to the
    // recovery cluster is taken from this text.
    repo_.Executor->OnLocal = [](const std::string&) {
      return cluster::LocalOutput{"postgres (Vantari Database) 7.3.1 build commit:abc", {}};
    };
  }
};

TEST_F(ClusterChoiceTest, PrimaryWhenItsCoordinatorAnswers) {
  StoreRecoveryConfig();
  int calls = 0;
  EXPECT_TRUE(ConfigurePrimaryOrDRCluster([&] {
                ++calls;
                return Error();
              }).ok());
  EXPECT_EQ(calls, 1);
  // The callback sets up nothing, so "cdw" is the cluster the base fixture installed. The stored
  // recovery configuration did not replace it.
  EXPECT_EQ(setup::VTDBCluster().CoordinatorHost(), "cdw");
  // Other setup failures are not a reason to turn to the recovery cluster.
  EXPECT_EQ(
      ConfigurePrimaryOrDRCluster([] { return Error::New("minimum supported VTDB7 version is 7.3.0"); }).Message(),
      "minimum supported VTDB7 version is 7.3.0");
  EXPECT_EQ(setup::VTDBCluster().CoordinatorHost(), "cdw");
}

TEST_F(ClusterChoiceTest, RecoveryClusterWhenThePrimaryCannotBeReached) {
  auto unreachable = [] { return setup::DBConnectionError("connection refused"); };
  // Nothing is stored yet, so there is no cluster to turn to. The same callback succeeds below
  // once the configuration exists.
  EXPECT_EQ(ConfigurePrimaryOrDRCluster(unreachable).Message(),
            "Cannot run expire when the Primary Cluster is not up or the Recovery Cluster has not been configured");

  StoreRecoveryConfig();
  ASSERT_TRUE(ConfigurePrimaryOrDRCluster(unreachable).ok());
  const cluster::Cluster& current = setup::VTDBCluster();
  EXPECT_EQ(current.CoordinatorHost(), "rcdw");
  // Two segments give contents 0 and 1, next to -1 for the coordinator.
  EXPECT_EQ(current.ContentIDs, (std::vector<int>{-1, 0, 1}));
  // Content 1 takes the second data directory, then the prefix and its own number: "/r/d2" + "/" +
  // "vtseg" + "1".
  EXPECT_EQ(current.GetDirForContent(1), "/r/d2/vtseg1");
  EXPECT_EQ(setup::VTDBVersion().VersionString, "7.3.1");
}

}  // namespace
}  // namespace savr::retention
