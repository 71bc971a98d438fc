/*
 * Points the logger at a new directory and two temporary streams for the lifetime of one object.
 * The logger's state is shared by the process, so only one such object should be alive at a time.
 */
#pragma once
// Logging into a temporary directory, so tests can read what was logged.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "log/vtlog.h"

namespace savr::testing {

class TestLog {
 public:
  TestLog() {
    char dir[] = "/tmp/savr-cluster-log-XXXXXX";
    if (::mkdtemp(dir) != nullptr) dir_ = dir;
    vtlog::ResetForTesting();
    out_ = std::tmpfile();
    err_ = std::tmpfile();
    if (vtlog::InitializeLogging("savr", dir_)) std::abort();
    vtlog::SetConsoleStreams(out_, err_);
  }
  ~TestLog() {
    // The reset comes before the closes, so that the logger is not left with closed streams.
    vtlog::ResetForTesting();
    std::fclose(out_);
    std::fclose(err_);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  TestLog(const TestLog&) = delete;
  TestLog& operator=(const TestLog&) = delete;

  std::string Text() const {
    std::ifstream in(vtlog::GetLogFileName());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string dir_;
  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
};

}  // namespace savr::testing
