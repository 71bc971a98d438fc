/*
 * Gives each test its own home under /tmp by replacing the environment lookup in Sys(), then
 * restores the lookup and deletes the directory.
 */
#pragma once
// A fresh SAVR_HOME with its state directory for tests of state files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/system.h"
#include "shell/program/directories.h"

namespace savr::backup {

class StateDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/savr-state-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    saved_ = Sys();
    Sys().Getenv = [this, getenv = saved_.Getenv](const std::string& name) {
      return name == "SAVR_HOME" ? home_ : getenv(name);
    };
    // Must follow the Getenv change, because the state directory is found through SAVR_HOME.
    std::filesystem::create_directories(GetStateDir());
  }
  void TearDown() override {
    Sys() = saved_;
    std::filesystem::remove_all(home_);
  }

  std::string home_;
  System saved_;
};

}  // namespace savr::backup
