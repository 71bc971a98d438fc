#pragma once
// The engine fixture (a cluster of five primaries, a fake process runner, a
// debug log) with a SAVR_HOME of its own below the test directory.

#include <filesystem>
#include <string>

#include "common/interrupt.h"
#include "engine/engine_fixture.h"
#include "home/directories.h"

namespace savr::testing {

class RestoreFixture : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    environment_["SAVR_HOME"] = dir_ + "/home";
  }
  void TearDown() override {
    ShutdownRequested().store(false);
    EngineFixture::TearDown();
  }
  static void MakeStateDir() { std::filesystem::create_directories(GetStateDir()); }
};

}  // namespace savr::testing
