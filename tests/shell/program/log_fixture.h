/*
 * Gives each test its own log file and console streams, and clears the process-wide shutdown flag
 * before and after it, so an interrupt in one test does not carry over to the next.
 */
#pragma once
// A fresh logger writing to a temporary directory, its console copies caught
// in temporary files.

#include <gtest/gtest.h>
#include "support/read_stream.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/interrupt.h"
#include "log/vtlog.h"
#include "main/savr_process.h"

namespace savr::testing {

class LogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X's, so this must be a writable array.
    char dir[] = "/tmp/savr-shell-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    vtlog::ResetForTesting();
    ASSERT_TRUE(vtlog::InitializeLogging("savr", dir_).ok());
    out_ = std::tmpfile();
    err_ = std::tmpfile();
    vtlog::SetConsoleStreams(out_, err_);
    ShutdownRequested() = false;
  }
  void TearDown() override {
    // The logger holds out_ and err_, so it is reset before they are closed.
    vtlog::ResetForTesting();
    ShutdownRequested() = false;
    std::fclose(out_);
    std::fclose(err_);
    std::system(("rm -rf " + dir_).c_str());
  }
  std::string LogText() const { return ReadWholeFile(vtlog::GetLogFileName()); }

  std::string dir_;
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
};

}  // namespace savr::testing
