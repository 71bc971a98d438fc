#pragma once
// A current cluster of five primaries on three hosts (coordinator on cdw,
// contents 0 and 1 on sdw1, 2 and 3 on sdw2), a fixed environment, a log
// at debug level in a temporary directory, and a fake executor.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "cluster/cluster.h"
#include "cluster/current.h"
#include "common/system.h"
#include "log/vtlog.h"
#include "support/fake_executor.h"
#include "support/temp_home.h"
#include "support/test_cluster.h"

namespace savr::testing {

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_ = {{"VTHOME", "/opt/vt"}};
    Sys().CurrentUser = []() -> Result<UserAccount> { return UserAccount{"vtadmin", "/home/vtadmin"}; };
    vtlog::ResetForTesting();
    ASSERT_TRUE(vtlog::InitializeLogging("savr", dir_).ok());
    console_ = std::tmpfile();
    vtlog::SetConsoleStreams(console_, console_);
    vtlog::SetShellVerbosity(vtlog::kDebug);
    setup::VTDBCluster() = cluster::NewCluster({
        Primary(-1, "cdw", 5432, "/data/coordinator/vtseg-1"),
        Primary(0, "sdw1", 6000, "/data/primary/vtseg0"),
        Primary(1, "sdw1", 6001, "/data/primary/vtseg1"),
        Primary(2, "sdw2", 6000, "/data/primary/vtseg2"),
        Primary(3, "sdw2", 6001, "/data/primary/vtseg3"),
    });
    setup::VTDBVersion() = Version(7, 3, 1);
  }
  void TearDown() override {
    vtlog::ResetForTesting();
    std::fclose(console_);
  }

  static dbconn::VTDBVersion Version(uint64_t major, uint64_t minor, uint64_t patch) {
    dbconn::VTDBVersion version;
    version.SemVer = {major, minor, patch};
    version.VersionString = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    return version;
  }

  std::string LogText() const {
    std::ifstream in(vtlog::GetLogFileName());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Log entries of the level word that contain the text.
  int CountLogEntries(const std::string& level_word, const std::string& text) const {
    std::istringstream lines(LogText());
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("[" + level_word + "]") != std::string::npos && line.find(text) != std::string::npos) ++count;
    }
    return count;
  }

  TempHome home_;
  std::map<std::string, std::string>& environment_ = home_.Env;
  const std::string dir_ = home_.Path();  // scratch space, removed afterwards
  setup::ScopedCurrentCluster current_;
  FakeExecutor executor_;

 private:
  std::FILE* console_ = nullptr;
};

}  // namespace savr::testing
