/*
 * Checks how single settings are looked up in the pgBackRest configuration file and how the state
 * directory is emptied, using files under a temporary home. SetUp makes the configuration
 * directory but no file in it, so a test calls WriteConfig first unless it wants the missing-file
 * error. An Error converts to true when something failed, hence ASSERT_FALSE around calls that
 * must succeed.
 */
#include "home/engine_setting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/system.h"
#include "home/directories.h"
#include "support/temp_home.h"

namespace savr {
namespace {

using ::testing::HasSubstr;

class EngineSettingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(Sys().MakeDirectories(GetConfigDir(), 0755)); }
  void WriteConfig(const std::string& text) {
    ASSERT_FALSE(Sys().WriteFileAtomic(GetConfigDir() + "/pgbackrest-seg-1.conf", text, 0600));
  }

  testing::TempHome home_;
};

TEST_F(EngineSettingTest, GetConfiguredParamReadsOneValue) {
  // Blanks stand around the second equals sign and after s3, so the value must come back trimmed.
  WriteConfig("[global]\nrepo1-path=/backups\nrepo1-type = s3 ");
  EXPECT_EQ(*GetConfiguredParam("repo1-path"), "/backups");
  EXPECT_EQ(*GetConfiguredParam("repo1-type"), "s3") << "a last line without a line break";
}

TEST_F(EngineSettingTest, GetConfiguredParamRefusesNoneOrAmbiguousLines) {
  // Two lines hold repo1-path, and key=a=b has a second equals sign. Neither gives one clear
  // value, so both are refused and the matching lines quoted.
  WriteConfig("repo1-path=/a\nrepo1-path=/b\nkey=a=b\nrepo1-storage-port=9000\n");
  struct Case {
    std::string name, message;
  };
  for (const Case& c : {
           Case{"repo1-path", "could not get repo1-path from config: output is: repo1-path=/a\nrepo1-path=/b\n"},
           Case{"key", "could not get key from config: output is: key=a=b\n"},
           Case{"repo1-type", "could not get repo1-type from config: repo1-type not found in " + GetConfigDir() +
                                  "/pgbackrest-seg-1.conf"},
           // A name is found wherever a line holds it.
           Case{"repo1",
                "could not get repo1 from config: output is: repo1-path=/a\nrepo1-path=/b\n"
                "repo1-storage-port=9000\n"},
       }) {
    Result<std::string> value = GetConfiguredParam(c.name);
    ASSERT_FALSE(value.ok()) << c.name;
    EXPECT_EQ(value.error().Message(), c.message);
  }
  EXPECT_TRUE(GetConfiguredParam("repo1-type").error().Cause());
}

TEST_F(EngineSettingTest, AMissingFileIsAnErrorNotAnAbsentSetting) {
  // No configuration has been written yet. An error is required here, because false would look
  // like a readable file that lacks the setting.
  Result<bool> exists = CheckConfigParamExists("repo1-path");
  ASSERT_FALSE(exists.ok());
  EXPECT_THAT(exists.error().Message(), HasSubstr("pgbackrest-seg-1.conf"));
  Result<std::string> value = GetConfiguredParam("repo1-path");
  ASSERT_FALSE(value.ok());
  EXPECT_THAT(value.error().Message(), HasSubstr("could not get repo1-path from config: open "));

  WriteConfig("repo1-path=/a\n");
  EXPECT_TRUE(*CheckConfigParamExists("repo1-path"));
  EXPECT_FALSE(*CheckConfigParamExists("repo1-type"));
}

TEST_F(EngineSettingTest, ClearStateDirRemovesVisibleEntriesOnly) {
  EXPECT_FALSE(ClearStateDir()) << "a missing state directory is fine";
  std::string state = GetStateDir();
  ASSERT_FALSE(Sys().MakeDirectories(state + "/empty", 0755));
  ASSERT_FALSE(Sys().WriteFileAtomic(state + "/savr_restore.last", "x", 0644));
  ASSERT_FALSE(Sys().WriteFileAtomic(state + "/.hidden", "x", 0644));
  EXPECT_FALSE(ClearStateDir());
  EXPECT_FALSE(Sys().PathExists(state + "/savr_restore.last"));
  EXPECT_FALSE(Sys().PathExists(state + "/empty"));
  EXPECT_TRUE(Sys().PathExists(state + "/.hidden"));

  // A directory with content is not emptied recursively: the call fails and names the entry,
  // whereas the empty directory above was removed.
  ASSERT_FALSE(Sys().MakeDirectories(state + "/full", 0755));
  ASSERT_FALSE(Sys().WriteFileAtomic(state + "/full/file", "x", 0644));
  Error err = ClearStateDir();
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr(state + "/full"));
}

}  // namespace
}  // namespace savr
