#pragma once
// A system table of the test's own around a temporary SAVR_HOME. While it
// lives, Sys().Getenv answers from Env alone (nothing leaks in from the real
// environment; SAVR_HOME starts as the new directory) and the test may change
// any other entry of Sys(); on destruction the table is put back as it was
// and the directory removed.

#include <cstdlib>
#include <map>
#include <string>

#include "common/system.h"

namespace savr::testing {

class TempHome {
 public:
  TempHome() : saved_(Sys()) {
    Result<std::string> dir = DefaultSystem().MakeTempDirectory("savr-test-home.");
    if (!dir.ok()) std::abort();
    home_ = *dir;
    Env["SAVR_HOME"] = home_;
    Sys().Getenv = [this](const std::string& name) {
      auto found = Env.find(name);
      return found == Env.end() ? std::string() : found->second;
    };
  }
  ~TempHome() {
    Sys() = saved_;
    DefaultSystem().RemoveAll(home_);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // The temporary directory, and a path below it.
  const std::string& Path() const { return home_; }
  std::string Path(const std::string& name) const { return JoinPath(home_, name); }
  // The table as it was, for entries that wrap the previous ones.
  const System& Saved() const { return saved_; }

  std::map<std::string, std::string> Env;

 private:
  System saved_;
  std::string home_;
};

}  // namespace savr::testing
