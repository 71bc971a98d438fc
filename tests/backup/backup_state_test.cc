/*
 * Pins the YAML layout of the backup state file and how a backup's state follows from the files in
 * the state directory. The plain tests only encode and decode text. The fixture tests write
 * through the real file functions into GetStateDir() and then ask the state queries or the file
 * system what came of it. The write, create and remove functions return an error that is true on
 * failure, so ASSERT_FALSE there means the call succeeded.
 */
#include "backup/backup_state.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>
#include <fstream>

#include "home/directories.h"
#include "support/state_dir_test.h"

namespace savr::backup {
namespace {

using testing::StateDirTest;

// The values stress quoting: left bare, YAML readers may take true and no for booleans, 1e5 for a
// number and nothing at all for null, so a round trip shows that strings stay strings.
ClusterBackupState Sample() {
  return ClusterBackupState{
      "20240101-120000F_20240102-130000I",
      4242,
      {{-1, "ok", "backup/expire running", "45.67"}, {0, "ok", "", "100"}, {1, "", "", ""}, {2, "true", "no", "1e5"}}};
}

TEST(ClusterBackupStateFile, WritesTheDocumentedLayout) {
  EXPECT_EQ(EncodeClusterBackupState(ClusterBackupState{"20240101-120000F", 17, {{-1, "ok", "", "45.67"}}}),
            "label: 20240101-120000F\n"
            "pid: 17\n"
            "backupstates:\n"
            "  - content: -1\n"
            "    status: ok\n"
            "    description: \"\"\n"
            "    percent: \"45.67\"\n");
}

TEST(ClusterBackupStateFile, ReadsTheDocumentedLayout) {
  Result<ClusterBackupState> got = DecodeClusterBackupState(
      "label: 20240101-120000F\npid: 17\nbackupstates:\n  - content: -1\n    status: ok\n    description: \"\"\n"
      "    percent: \"45.67\"\n");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, (ClusterBackupState{"20240101-120000F", 17, {{-1, "ok", "", "45.67"}}}));
  // Empty text, a list entry that is not a map and a content that is not a number must each be an
  // error, never a state filled with defaults.
  for (const char* unreadable : {"", "backupstates: [1]\n", "backupstates:\n  - content: x\n"}) {
    EXPECT_FALSE(DecodeClusterBackupState(unreadable).ok()) << unreadable;
  }
}

TEST(ClusterBackupStateFile, ReadsBackWhatItWrote) {
  Result<ClusterBackupState> got = DecodeClusterBackupState(EncodeClusterBackupState(Sample()));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, Sample());
}

// YAML lets a sequence start in the same column as its parent key, so both indentations must
// decode alike.
TEST(ClusterBackupStateFile, ReadsUnindentedSequences) {
  Result<ClusterBackupState> got = DecodeClusterBackupState(
      "label: 20240101-120000F\npid: 9\nbackupstates:\n- content: 0\n  status: ok\n  description: \"\"\n  percent: "
      "\"12.50\"\n");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, (ClusterBackupState{"20240101-120000F", 9, {{0, "ok", "", "12.50"}}}));
  EXPECT_FALSE(DecodeClusterBackupState("label: [unclosed").ok());
  EXPECT_FALSE(DecodeClusterBackupState("pid: notanumber").ok());
}

using BackupStateFiles = StateDirTest;

TEST_F(BackupStateFiles, RunningFileIsReplacedWholeWithMode0644) {
  ASSERT_FALSE(WriteToRunningStateFile(Sample()));
  ClusterBackupState next = Sample();
  next.BackupStates[0].Percent = "99.00";
  ASSERT_FALSE(WriteToRunningStateFile(next));
  Result<ClusterBackupState> got = ReadRunningStateFile();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, next);
  struct stat st {};
  ASSERT_EQ(stat(GetRunningFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(GetStateDir()), {}), 1);
}

// With no files the backup counts as complete, the running file makes it running and the error
// file adds the error. The error file is empty: its existence is the message.
TEST_F(BackupStateFiles, StatesFollowTheFiles) {
  EXPECT_TRUE(IsBackupComplete());
  ASSERT_FALSE(WriteToRunningStateFile(Sample()));
  EXPECT_TRUE(IsBackupRunning());
  EXPECT_FALSE(IsBackupComplete());
  ASSERT_FALSE(CreateErrorStateFile());
  EXPECT_TRUE(IsBackupError());
  EXPECT_EQ(std::filesystem::file_size(GetErrorFilePath()), 0u);
}

TEST_F(BackupStateFiles, RemoveStateFilesDeletesOnlyBackupEntries) {
  ASSERT_FALSE(WriteToRunningStateFile(Sample()));
  ASSERT_FALSE(CreateErrorStateFile());
  // The nested and hidden entries need a recursive delete, while the restore point file shares the
  // savr_ prefix and must stay.
  std::filesystem::create_directories(GetStateDir() + "/savr_backup.old/inner/.hidden");
  std::ofstream(GetStateDir() + "/savr_backup.old/inner/file") << "x";
  std::ofstream(GetStateDir() + "/savr_create_restore_point.last") << "20240101-120000R";
  ASSERT_FALSE(RemoveStateFiles());
  EXPECT_TRUE(IsBackupComplete());
  EXPECT_FALSE(std::filesystem::exists(GetStateDir() + "/savr_backup.old"));
  EXPECT_TRUE(std::filesystem::exists(GetStateDir() + "/savr_create_restore_point.last"));
}

}  // namespace
}  // namespace savr::backup
