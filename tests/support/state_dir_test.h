#pragma once
// A test with a temporary SAVR_HOME holding an empty state directory.

#include <gtest/gtest.h>

#include <string>

#include "common/interrupt.h"
#include "common/system.h"
#include "support/temp_home.h"

namespace savr::testing {

class StateDirTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(Sys().MakeDirectories(home_.Path("state"), 0755)); }
  void TearDown() override { ShutdownRequested() = false; }

  std::string StatePath(const std::string& name) const { return home_.Path("state/" + name); }

  TempHome home_;
};

}  // namespace savr::testing
