/*
 * Checks the lookup of single parameters in the configuration file, which is done with grep, and
 * the clearing of the state directory. Each test gets its own home directory under /tmp, reached
 * through a replaced Getenv. Tests write the configuration they need themselves, so a test that
 * has not done so yet sees a missing file.
 */
#include "shell/program/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/system.h"
#include "shell/program/directories.h"

namespace savr {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// SAVR_HOME pointing at a temporary directory with a configs directory.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/savr-home-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    home_ = dir;
    saved_ = Sys();
    // Must be in place before GetConfigDir is called below. Other variables read as empty, so the
    // caller's environment has no influence.
    Sys().Getenv = [this](const std::string& name) { return name == "SAVR_HOME" ? home_ : std::string(); };
    ::mkdir(GetConfigDir().c_str(), 0755);
  }
  void TearDown() override {
    // Also drops the Getenv replacement, which holds a pointer to this fixture and must not
    // outlive it.
    Sys() = saved_;
    std::system(("rm -rf " + home_).c_str());
  }
  void WriteConfig(const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the text is on file before
    // grep reads it.
    std::ofstream(GetConfigDir() + "/pgbackrest-seg-1.conf") << text;
  }

  std::string home_;
  System saved_;
};

TEST_F(ConfigTest, GetConfiguredParamReadsOneValue) {
  // The second parameter has blanks around the equals sign and after the value, and they must not
  // end up in the result.
  WriteConfig("[global]\nrepo1-path=/backups\nrepo1-type = s3 \n");
  EXPECT_EQ(*GetConfiguredParam("repo1-path"), "/backups");
  EXPECT_EQ(*GetConfiguredParam("repo1-type"), "s3");
}

TEST_F(ConfigTest, GetConfiguredParamRefusesAmbiguousOutput) {
  // A name found twice and a value with a second equals sign are both refused, because neither
  // splits into exactly one name and one value.
  WriteConfig("repo1-path=/a\nrepo1-path=/b\nkey=a=b\n");
  struct Case {
    std::string name, message;
  };
  for (const Case& c : {Case{"repo1-path", "could not get repo1-path from config: output is: repo1-path=/a\nrepo1-path=/b\n"},
                        Case{"key", "could not get key from config: output is: key=a=b\n"}}) {
    Result<std::string> value = GetConfiguredParam(c.name);
    ASSERT_FALSE(value.ok());
    EXPECT_EQ(value.error().Message(), c.message);
  }
}

TEST_F(ConfigTest, GetConfiguredParamReportsGrepFailure) {
  WriteConfig("repo1-path=/a\n");
  Result<std::string> value = GetConfiguredParam("repo1-type");
  ASSERT_FALSE(value.ok());
  EXPECT_THAT(value.error().Message(), StartsWith("could not get repo1-type from config: "));
  EXPECT_TRUE(value.error().Cause());
}

TEST_F(ConfigTest, NamesReachGrepAsOneWord) {
  WriteConfig("repo1-path=/a\n");
  std::string marker = home_ + "/touched";
  // If a shell split the name at the semicolon, the second half would run and create the marker
  // file.
  Result<bool> exists = CheckConfigParamExists("x; touch " + marker);
  EXPECT_FALSE(Sys().PathExists(marker));
  EXPECT_FALSE(exists.ok() && *exists);
}

TEST_F(ConfigTest, CheckConfigParamExistsTellsMissingFromBroken) {
  // grep exits with 1 when nothing matches, which is a plain "no", and with 2 when it cannot read
  // the file, which must stay an error.
  Result<bool> no_file = CheckConfigParamExists("repo1-path");
  EXPECT_FALSE(no_file.ok()) << "grep exits with 2 on a missing file";
  WriteConfig("repo1-path=/a\n");
  EXPECT_TRUE(*CheckConfigParamExists("repo1-path"));
  EXPECT_FALSE(*CheckConfigParamExists("repo1-type"));
}

TEST_F(ConfigTest, ClearStateDirRemovesVisibleEntriesOnly) {
  EXPECT_TRUE(ClearStateDir().ok()) << "a missing state directory is fine";
  std::string state = GetStateDir();
  ::mkdir(state.c_str(), 0755);
  std::ofstream(state + "/savr_restore.last") << "x";
  std::ofstream(state + "/.hidden") << "x";
  ::mkdir((state + "/empty").c_str(), 0755);
  EXPECT_TRUE(ClearStateDir().ok());
  EXPECT_FALSE(Sys().PathExists(state + "/savr_restore.last"));
  EXPECT_FALSE(Sys().PathExists(state + "/empty"));
  EXPECT_TRUE(Sys().PathExists(state + "/.hidden"));

  ::mkdir((state + "/full").c_str(), 0755);
  // Files and empty directories can be removed, but a directory with content cannot, and the error
  // has to name it.
  std::ofstream(state + "/full/file") << "x";
  Error err = ClearStateDir();
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr(state + "/full"));
}

}  // namespace
}  // namespace savr
