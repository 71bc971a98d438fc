#include "recovery/restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/quote.h"
#include "recovery/fake_catalog.h"
#include "recovery/restore_fixture.h"
#include "recovery/restore_state.h"
#include "restore_point/metadata_repository.h"

namespace savr::recovery {
namespace {

using savr::testing::FakeCatalog;
using savr::testing::FakeProcesses;
using std::chrono::hours;

constexpr const char* kFull = "20240131-101500F";
constexpr const char* kTargetName = "20240131-180000R_probe two'x";

class EngineRestoreTest : public savr::testing::RestoreFixture {
 protected:
  void SetUp() override {
    RestoreFixture::SetUp();
    catalog_.Add(FakeCatalog::Record("20240131-101600R_savr_full_backup", kFull, ""));
    catalog_.Add(FakeCatalog::Record("20240131-120000R", kFull, "20240131-101600R_savr_full_backup"));
    catalog_.Add(target_);
    processes_.On(" restore --set ", FakeProcesses::Success());
  }
  void TearDown() override {
    restore_point::SetRestorePointSubpaths({});
    RestoreFixture::TearDown();
  }
  std::vector<std::string> RestoreTexts() const {
    std::vector<std::string> texts;
    for (const std::string& text : processes_.Texts()) {
      if (text.find(" restore --set ") != std::string::npos) texts.push_back(text);
    }
    return texts;
  }
  bool Listed() const {
    for (const std::string& text : processes_.Texts()) {
      if (text.find(" repo-ls ") != std::string::npos) return true;
    }
    return false;
  }

  FakeCatalog catalog_{processes_};
  restore_point::RestorePointMetadataFile target_ = FakeCatalog::Record(kTargetName, kFull, "20240131-120000R");
};

TEST_F(EngineRestoreTest, RestoresEveryInstanceToTheNamedPointAfterTheChainCheck) {
  target_.Metadata["2"].TimelineID = 3;
  Error err = DoPgBackrestRestore({{"delta", ""}, {"process-max", "4"}}, target_, false, hours(1));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(Listed());
  std::vector<std::string> texts = RestoreTexts();
  ASSERT_EQ(texts.size(), 5u);
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string timeline = i == 3 ? "3" : "1";
    EXPECT_NE(texts[i].find(" restore --set 20240131-101500F --type name --target " + ShellWord(kTargetName) +
                            " --target-action shutdown --recovery-option recovery_target_timeline=" + timeline +
                            " --delta --process-max 4"),
              std::string::npos)
        << texts[i];
  }
}

TEST_F(EngineRestoreTest, AFailedInstanceFailsTheRestoreWithItsReport) {
  processes_.On("--pg1-path /data/primary/vtseg2 restore", FakeProcesses::Failure(1, "", "ERROR: [038]: boom"));
  EXPECT_EQ(DoPgBackrestRestore({}, target_, false, hours(1)).Message(),
            "restore command failed on one or several segments");
  EXPECT_EQ(CountLogEntries("DEBUG", "Could not restore backup label 20240131-101500F"), 1);
  EXPECT_NE(LogText().find("contentId: 2\nexit status 1; ERROR: [038]: boom"), std::string::npos) << LogText();
}

TEST_F(EngineRestoreTest, ABrokenChainStopsBeforeTheEngine) {
  catalog_.Remove(kFull, "20240131-120000R");
  EXPECT_NE(DoPgBackrestRestore({}, target_, false, hours(1)).Message().find("Could not get metadata for restore point "
                                                                            "20240131-120000R"),
            std::string::npos);
  EXPECT_TRUE(RestoreTexts().empty());

  // Unless asked not to look.
  processes_.On(" repo-", FakeProcesses::Failure(1));
  EXPECT_FALSE(DoPgBackrestRestore({}, target_, true, hours(1)));
  EXPECT_EQ(RestoreTexts().size(), 5u);
}

TEST_F(EngineRestoreTest, CleanupLeavesTheErrorFileAndKillsRestoresOnlyOnAKnownCluster) {
  processes_.On("kill $PIDS", FakeProcesses::Success());
  const dbconn::VTDBVersion version = setup::VTDBVersion();
  setup::VTDBVersion() = {};
  Cleanup();
  EXPECT_TRUE(IsRestoreError());
  EXPECT_TRUE(processes_.Texts().empty()) << "no version known yet";

  setup::VTDBVersion() = version;
  Cleanup();
  std::vector<std::string> texts = processes_.Texts();
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_NE(texts[0].find("grep \"pgbackrest.*restore.*\""), std::string::npos) << texts[0];

  processes_.On("kill $PIDS", FakeProcesses::Failure(1));
  std::filesystem::remove_all(dir_ + "/home");
  std::filesystem::create_directories(dir_);
  std::ofstream(dir_ + "/home") << "a file where the home should be";
  Cleanup();
  EXPECT_EQ(CountLogEntries("ERROR", "error occurred during cleanup restore: unable to write restore error state file"),
            1);
  EXPECT_EQ(CountLogEntries("ERROR", "error occurred during cleanup restore: could not kill pgbackrest restore "
                                     "processes: unable to clean up pgbackrest.*restore.* processes on segments"),
            1);
}

}  // namespace
}  // namespace savr::recovery
