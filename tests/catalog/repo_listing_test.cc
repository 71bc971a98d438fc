/*
 * Checks how repository listings become backup labels, restore points and WAL names, and which
 * engine commands fetch them. Most tests register canned answers with executor_.On, call a listing
 * function and compare its result, sometimes with the recorded command text as well. A pattern may
 * match any part of a command, and the expected values hold only if a later registration beats an
 * earlier one, so broad patterns go before narrow ones. Two tests run real bash against an engine
 * laid out in dir_ to cover unfinished backups.
 */
#include "catalog/repo_listing.h"

#include <gtest/gtest.h>

#include "engine/engine_fixture.h"
#include "support/fake_engine.h"

namespace savr::catalog {
namespace {

using testing::FakeExecutor;
using testing::Primary;

class ListingTest : public testing::EngineFixture {
 protected:
  // Call this after registering any answer for the same command without --recurse: that shorter
  // pattern is also part of the recursive command and would otherwise answer it.
  void Catalog(const std::string& recursive_listing) {
    executor_.On("repo-ls savr/restore-points --sort asc --recurse", FakeExecutor::Success(recursive_listing));
  }
};

TEST_F(ListingTest, EmptyCatalog) {
  // A lone newline has to read as no entries, not as one entry with an empty name.
  executor_.On("repo-ls savr/restore-points", FakeExecutor::Success("\n"));
  EXPECT_TRUE(GetBackupsFromMetadataDir()->empty());
  EXPECT_TRUE(GetMetadataFiles("")->empty());
  EXPECT_TRUE(GetBackupToRestorePointsMap()->empty());
  EXPECT_EQ(GetLatestCompletedBackup().error().Message(),
            "No backups found in the repository. Please perform a backup first");
  EXPECT_EQ(GetImplicitBackupRestorePoint("20220919-122516F").error().Message(),
            "no restore points exist for backup label 20220919-122516F");
  // Every listing runs here, for the coordinator's stanza.
  for (const ProcessRequest& request : executor_.Requests()) {
    EXPECT_EQ(request.argv[0], "bash");
    EXPECT_NE(request.argv.back().find("--stanza vtdb-seg-1 "), std::string::npos);
  }
}

TEST_F(ListingTest, CatalogTables) {
  executor_.On("repo-ls savr/restore-points --sort asc", FakeExecutor::Success("20220919-122516F\n20220920-100000F\n"));
  Catalog(
      "20220919-122516F\n20220919-122516F/20220919-123000R_savr_full_backup\n20220919-122516F/20220920-080000R\n"
      "20220920-100000F\n");
  EXPECT_EQ(*GetBackupsFromMetadataDir(), (std::vector<std::string>{"20220919-122516F", "20220920-100000F"}));
  // The listing is ascending, so the latest backup is its last entry; 20220920-100000F counts even
  // though it has no restore point.
  EXPECT_EQ(*GetLatestCompletedBackup(), "20220920-100000F");
  auto table = GetBackupToRestorePointsMap();
  ASSERT_TRUE(table.ok());
  // The label directory without a file is not in the table.
  EXPECT_EQ(*table, (std::map<std::string, std::vector<std::string>>{
                        {"20220919-122516F", {"20220919-123000R_savr_full_backup", "20220920-080000R"}}}));

  // "A" has no slash and so yields no restore point. 20220919-123000R is under both A and B, and
  // the later path replaces the earlier one.
  auto subpaths = GetRestorePointToSubpathMap({"A", "A/20220919-123000R", "B/20220919-123000R", "B/20220920-080000R"});
  EXPECT_EQ(subpaths, (std::map<std::string, std::string>{{"20220919-123000R", "B/20220919-123000R"},
                                                          {"20220920-080000R", "B/20220920-080000R"}}));

  executor_.On("repo-ls savr/restore-points/20220919-122516F --sort asc",
               FakeExecutor::Success("20220919-123000R_savr_full_backup\n20220920-080000R\n"));
  EXPECT_EQ(*GetImplicitBackupRestorePoint("20220919-122516F"), "20220919-123000R_savr_full_backup");
}

TEST_F(ListingTest, LocalListingFailureCarriesTheEngineMessage) {
  // The status and the engine's text must come through unchanged: a failed listing may not turn
  // into "No backups found", nor into a plain false from RestorePointExists.
  executor_.On("repo-ls", FakeExecutor::Failure(41, "ERROR: [041]: unable to open"));
  const std::string failure = "exit status 41: ERROR: [041]: unable to open";
  EXPECT_EQ(GetBackupsFromMetadataDir().error().Message(), failure);
  EXPECT_EQ(GetLatestCompletedBackup().error().Message(), failure);
  EXPECT_EQ(GetBackupToRestorePointsMap().error().Message(), failure);
  EXPECT_EQ(RestorePointExists("20220920-080000R").error().Message(), failure);
}

TEST_F(ListingTest, RestorePointExistsAsksForTheExactName) {
  executor_.On("repo-ls savr/restore-points --recurse --filter",
               FakeExecutor::Success("20220919-122516F/20220920-080000R\n"));
  EXPECT_TRUE(*RestorePointExists("20220920-080000R"));
  // The fake answers whatever the filter says, so exactness is checked in the command itself: the
  // slash and the $ tie the pattern to a whole last path element, and 20220920-080000R_x would not
  // match.
  EXPECT_EQ(executor_.Texts().back().substr(executor_.Texts().back().find(" repo-ls ")),
            " repo-ls savr/restore-points --recurse --filter '(/20220920-080000R)$'");

  executor_.On("repo-ls savr/restore-points --recurse --filter", FakeExecutor::Success(" \n"));
  EXPECT_FALSE(*RestorePointExists("20220920-080000R"));
  // Just the command matters here. For bash the quote is closed, escaped and reopened, and the dot
  // is escaped so that the regular expression takes it literally.
  RestorePointExists("20220920-080000R_it's.x");
  EXPECT_NE(executor_.Texts().back().find("--filter '(/20220920-080000R_it'\\''s\\.x)$'"), std::string::npos);
}

TEST_F(ListingTest, LatestBackupDirectoriesMustAgree) {
  // The order is descending, so the first line is the latest directory. Without an argument only
  // agreement between the stanzas is checked; with one, the shared label must also equal it.
  executor_.On("--sort desc --filter F", FakeExecutor::Success("20220919-122516F\n20220918-000000F\n"));
  EXPECT_TRUE(ValidateLatestBackupDirOnRepo().ok());
  EXPECT_TRUE(ValidateLatestBackupDirOnRepo("20220919-122516F").ok());
  EXPECT_EQ(ValidateLatestBackupDirOnRepo("20220920-100000F").Message(),
            "latest backup directory was expected to be 20220920-100000F but 20220919-122516F was found instead");
  EXPECT_NE(executor_.Texts()[2].find(" repo-ls backup/vtdb-seg1 --sort desc --filter F)"), std::string::npos);

  // Changes the coordinator's answer alone, which gives two groups: 20220920-100000F for content
  // -1 and 20220919-122516F for 0 to 3. Each group gets its own warning.
  executor_.On("--stanza vtdb-seg-1 ", FakeExecutor::Success("20220920-100000F\n20220919-122516F\n"));
  EXPECT_EQ(ValidateLatestBackupDirOnRepo().Message(), "latest backup directory is not consistent across segments");
  EXPECT_EQ(CountLogEntries("WARNING", "Inconsistent latest backup directories found across segments"), 1);
  EXPECT_EQ(CountLogEntries("WARNING", "Backup Directory: 20220920-100000F \t ContentID : [-1] "), 1);
  EXPECT_EQ(CountLogEntries("WARNING", "Backup Directory: 20220919-122516F \t ContentID : [0 1 2 3] "), 1);

  executor_.On("--sort desc --filter F", FakeExecutor::Success(""));
  EXPECT_TRUE(ValidateLatestBackupDirOnRepo().ok());  // no backups anywhere

  // One failing stanza must fail the check, although the others agree; its missing listing may not
  // pass for "no backups".
  executor_.On("--stanza vtdb-seg2 ", FakeExecutor::Failure(1, "", "ERROR: [049]: unable to connect\n"));
  EXPECT_EQ(
      ValidateLatestBackupDirOnRepo().Message(),
      "could not fetch repository backup folder content: content 2: exit status 1: ERROR: [049]: unable to connect");
  EXPECT_NE(LogText().find("contentId: 2"), std::string::npos);
}

// With real bash and a stand-in engine: directories of backups the engine
// never completed (failed, or still running) do not count.
TEST_F(ListingTest, LatestBackupDirectoryIsTheLatestCompletedOne) {
  testing::FakeEngine engine(dir_);
  environment_["VTHOME"] = engine.VtHome();
  setup::VTDBCluster() = cluster::NewCluster(
      {Primary(-1, "cdw", 5432, "/d/-1"), Primary(0, "cdw", 6000, "/d/0"), Primary(1, "cdw", 6001, "/d/1")});
  for (int content : {-1, 0, 1}) {
    engine.AddBackup(content, "20240130-090000F", true);
    engine.AddBackup(content, "20240130-090000F_20240130-100000I", true);
  }
  // If these newer directories counted, contents -1 and 1 would report 20240131-101500F and
  // content 0 the incremental, and the check would fail.
  engine.AddBackup(-1, "20240131-101500F", false);
  engine.AddBackup(1, "20240131-101500F", false);
  testing::RealExecutor real;
  EXPECT_TRUE(ValidateLatestBackupDirOnRepo("20240130-090000F_20240130-100000I").ok());

  engine.AddBackup(0, "20240131-120000F", true);
  EXPECT_EQ(ValidateLatestBackupDirOnRepo().Message(), "latest backup directory is not consistent across segments");
  EXPECT_EQ(CountLogEntries("WARNING", "Backup Directory: 20240131-120000F \t ContentID : [0] "), 1);
}

// The backup just made is confirmed on every stanza as well: a stanza that
// kept only its unfinished directory fails the check after the backup.
TEST_F(ListingTest, NewLabelMustBeCompletedOnEveryStanza) {
  testing::FakeEngine engine(dir_);
  environment_["VTHOME"] = engine.VtHome();
  setup::VTDBCluster() = cluster::NewCluster(
      {Primary(-1, "cdw", 5432, "/d/-1"), Primary(0, "cdw", 6000, "/d/0"), Primary(1, "cdw", 6001, "/d/1")});
  for (int content : {-1, 0, 1}) engine.AddBackup(content, "20240130-090000F", true);
  for (int content : {-1, 1}) engine.AddBackup(content, "20240131-101500F", true);
  engine.AddBackup(0, "20240131-101500F", false);
  testing::RealExecutor real;
  // Agreement is tested before the expected label: content 0 falls back to 20240130-090000F while
  // -1 and 1 have the new one, so the message speaks of inconsistency.
  EXPECT_EQ(ValidateLatestBackupDirOnRepo("20240131-101500F").Message(),
            "latest backup directory is not consistent across segments");
  EXPECT_EQ(CountLogEntries("WARNING", "Backup Directory: 20240130-090000F \t ContentID : [0] "), 1);
}

TEST_F(ListingTest, LatestArchivedWal) {
  // The history file and the 16-digit directory are passed over; the first file of the descending
  // listing, ending in 07, is taken and its "-1a2b3c.gz" dropped.
  EXPECT_EQ(FilterLatestWALNamesFromOutput("00000002.history\n0000000200000001\n"
                                           "0000000200000001/000000020000000100000007-1a2b3c.gz\n"
                                           "0000000200000001/000000020000000100000006-ffff.gz\n"),
            "000000020000000100000007");
  EXPECT_EQ(FilterLatestWALNamesFromOutput(""), "");
  // Both names start with 24 digits but go on with a dot instead of a dash, so neither counts as
  // an archived file.
  EXPECT_EQ(FilterLatestWALNamesFromOutput("0000000100000001/000000010000000100000002.00000028.backup\n"
                                           "0000000100000001/000000010000000100000003.partial-abc\n"),
            "");

  // The broad empty answer comes first, then the one for content 1. Contents with nothing archived
  // stay in the map with an empty name.
  executor_.On("repo-ls archive/", FakeExecutor::Success(""));
  executor_.On("repo-ls archive/vtdb-seg1/12-1 --recurse --sort desc",
               FakeExecutor::Success("0000000100000000/000000010000000000000009-abc\n"));
  auto latest = GetLatestArchivedWALNames();
  ASSERT_TRUE(latest.ok());
  EXPECT_EQ(*latest,
            (std::map<int, std::string>{{-1, ""}, {0, ""}, {1, "000000010000000000000009"}, {2, ""}, {3, ""}}));

  executor_.On("--stanza vtdb-seg3 ", FakeExecutor::Failure(1));
  EXPECT_EQ(GetLatestArchivedWALNames().error().Message(),
            "could not list repository content: content 3: exit status 1");
}

}  // namespace
}  // namespace savr::catalog
