#pragma once
// Recovery tests whose clusters are only described: the instances' paths are
// made up and never created; the files the program writes go to the
// temporary home.

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "common/system.h"
#include "recovery/recovery_fixture.h"

namespace savr::recovery {

using testing::FakeExecutor;

class LayoutTest : public testing::RecoveryFixture {
 public:
  void SetUp() override {
    RecoveryFixture::SetUp();
    Describe({});
  }

  // The rows become the current cluster of that version, run by the fake
  // executor.
  void Describe(const std::vector<cluster::SegConfig>& rows, dbconn::VTDBVersion version = testing::Version(7, 3)) {
    setup::VTDBCluster() = cluster::NewCluster(rows);
    setup::VTDBVersion() = version;
  }

  std::string HomePath(const std::string& name) const { return home_.Path(name); }
  void MakeHomeDir(const std::string& name) const { ASSERT_FALSE(Sys().MakeDirectories(HomePath(name), 0755)); }
  std::string LogText() const { return log_.Text(); }
  static unsigned ModeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
  }

  using RecoveryFixture::executor_;
  std::map<std::string, std::string>& env_ = home_.Env;
};

using testing::Row;

}  // namespace savr::recovery
