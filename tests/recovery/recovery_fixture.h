#pragma once
// A current recovery cluster for the tests: a coordinator and two segments
// whose commands a fake executor answers, or instances on this host whose
// commands really run, with data directories in a temporary directory.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster/cluster.h"
#include "cluster/setup.h"
#include "cluster/test_log.h"
#include "common/system.h"
#include "recovery/fake_executor.h"

namespace savr::testing {

// Names create-restore-point accepts whose suffix would change a shell or
// perl program, or the line written, if it were pasted into them.
inline const std::vector<std::string> kAwkwardRestorePointNames = {
    "20261216-101010R_probe two'x", "20261216-101010R_a$b@c\\d", "20261216-101010R_line\nbreak"};

inline dbconn::VTDBVersion Version(uint64_t major, uint64_t minor = 0, uint64_t patch = 0) {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  return {text + " build dev", {major, minor, patch}};
}

inline cluster::SegConfig Instance(int content, const std::string& host, int port, const std::string& dir) {
  return {content + 2, content, "p", "p", "s", "u", port, host, host, dir};
}

class RecoveryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_system_ = Sys();
    saved_cluster_ = setup::VTDBCluster();
    saved_version_ = setup::VTDBVersion();
    // A blank and a quote in every path, as a shell word must carry them.
    Result<std::string> dir = DefaultSystem().MakeTempDirectory("savr recovery'test.");
    ASSERT_TRUE(dir.ok());
    dir_ = *dir;
    executor_ = std::make_shared<FakeExecutor>();
    UseCluster({Instance(-1, "cdw", 5432, Path("coordinator")), Instance(0, "sdw1", 6000, Path("primary0")),
                Instance(1, "sdw2", 6001, Path("primary1"))});
    setup::VTDBVersion() = Version(7, 3);
  }
  void TearDown() override {
    setup::VTDBCluster() = saved_cluster_;
    setup::VTDBVersion() = saved_version_;
    Sys() = saved_system_;
    DefaultSystem().RemoveAll(dir_);
  }

  // The rows become the current cluster, run by the fake executor.
  void UseCluster(const std::vector<cluster::SegConfig>& rows) {
    setup::VTDBCluster() = cluster::NewCluster(rows);
    setup::VTDBCluster().Executor = executor_;
    for (const cluster::SegConfig& row : rows) DefaultSystem().MakeDirectories(row.DataDir, 0700);
  }
  // The same instances on this host, their commands run with bash.
  void RunForReal() {
    std::vector<cluster::SegConfig> rows = setup::VTDBCluster().Segments;
    for (cluster::SegConfig& row : rows) row.Hostname = row.Address = "localhost";
    setup::VTDBCluster() = cluster::NewCluster(rows);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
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

  TestLog log_;
  std::shared_ptr<FakeExecutor> executor_;

 private:
  std::string dir_;
  System saved_system_;
  cluster::Cluster saved_cluster_;
  dbconn::VTDBVersion saved_version_;
};

}  // namespace savr::testing
