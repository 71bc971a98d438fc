#pragma once
// A current recovery cluster for the tests: a coordinator and two segments
// whose commands the fake executor answers, or the same instances on this
// host whose commands really run. The data directories are real, below a
// temporary home, with a blank and a quote in their paths.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster/cluster.h"
#include "cluster/current.h"
#include "cluster/test_log.h"
#include "common/interrupt.h"
#include "common/system.h"
#include "support/fake_executor.h"
#include "support/temp_home.h"
#include "support/test_cluster.h"

namespace savr::testing {

// Names create-restore-point accepts whose suffix would change a shell or
// perl program, or the line written, if it were pasted into them.
inline const std::vector<std::string> kAwkwardRestorePointNames = {
    "20261216-101010R_probe two'x", "20261216-101010R_a$b@c\\d", "20261216-101010R_line\nbreak"};

inline dbconn::VTDBVersion Version(uint64_t major, uint64_t minor = 0, uint64_t patch = 0) {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  return {text + " build dev", {major, minor, patch}};
}

class RecoveryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    UseCluster(ThreeInstances(home_.Path("data 'dirs'")).Segments);
    setup::VTDBVersion() = Version(7, 3);
  }
  void TearDown() override { ShutdownRequested() = false; }

  // The rows become the current cluster, run by the fake executor.
  void UseCluster(const std::vector<cluster::SegConfig>& rows) {
    setup::VTDBCluster() = cluster::NewCluster(rows);
    for (const cluster::SegConfig& row : rows) ASSERT_FALSE(DefaultSystem().MakeDirectories(row.DataDir, 0700));
  }
  // The same instances on this host, their commands run with bash.
  void RunForReal() {
    std::vector<cluster::SegConfig> rows = setup::VTDBCluster().Segments;
    for (cluster::SegConfig& row : rows) row.Hostname = row.Address = "localhost";
    setup::VTDBCluster() = cluster::NewCluster(rows);
    real_.emplace();
  }

  std::string Path(const std::string& name) const { return home_.Path("data 'dirs'/" + name); }
  std::string Read(const std::string& path) const {
    Result<std::string> text = DefaultSystem().ReadFile(path);
    return text.ok() ? *text : "<missing>";
  }
  void Write(const std::string& path, const std::string& text) const {
    ASSERT_FALSE(DefaultSystem().WriteFileAtomic(path, text, 0644));
  }
  // The texts of every cluster command run so far, in order.
  std::vector<std::string> CommandTexts() const {
    std::vector<std::string> texts;
    for (const cluster::ShellCommand& command : executor_->ClusterCommands()) texts.push_back(command.CommandString);
    return texts;
  }

  TempHome home_;
  setup::ScopedCurrentCluster current_;
  TestLog log_;
  std::shared_ptr<FakeExecutor> executor_ = std::make_shared<FakeExecutor>();
  std::optional<RealExecutor> real_;  // after RunForReal, in place of the fake
};

}  // namespace savr::testing
