/*
 * Points SAVR_HOME at a fresh directory under /tmp by replacing Getenv in the shared Sys().
 * TearDown puts the saved System back and clears the shutdown flag, since both outlive a single
 * test.
 */
#pragma once
// A SAVR_HOME of its own for each test, with an empty state directory.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/interrupt.h"
#include "common/system.h"

namespace savr::testing {

class StateDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/savr-rp-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    std::filesystem::create_directories(home_ + "/state");
    saved_ = Sys();
    System defaults = DefaultSystem();
    std::string home = home_;
    // Other names go to the captured defaults; asking Sys() here would call this lambda again.
    Sys().Getenv = [home, defaults](const std::string& name) {
      return name == "SAVR_HOME" ? home : defaults.Getenv(name);
    };
  }
  void TearDown() override {
    Sys() = saved_;
    ShutdownRequested().store(false);
    std::filesystem::remove_all(home_);
  }
  std::string StatePath(const std::string& name) const { return home_ + "/state/" + name; }

  std::string home_;
  System saved_;
};

}  // namespace savr::testing
