/*
 * Checks how WAL log directories are chosen and removed when restore points expire. A restore
 * point's metadata gives one bound per content, the archive listing gives the candidates, and the
 * directories strictly between two bounds are deleted by a shell loop for each content. The steps
 * are tested one by one, and then together through a range expiry. The fake repository in the
 * fixture supplies the catalogue and archive, records the removals and fails commands whose text
 * matches FailOn.
 */
#include "retention/wal_dirs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "retention/retention_fixture.h"

namespace savr::retention {
namespace {

using ::testing::HasSubstr;

class WalDirsTest : public testing::RetentionFixture {};

TEST_F(WalDirsTest, BoundsComeFromEveryContentsWalFile) {
  restore_point::RestorePointMetadataFile file = repo_.Catalog[F1][R3];
  // Only content 0 moves to timeline 2; contents -1 and 1 keep R3's directory 5. The bound is the
  // first 16 of the 24 digits, so 00000002000000AB000000CD gives 00000002000000AB.
  file.Metadata["0"].WALFilename = "00000002000000AB000000CD";
  Result<LogDirBounds> bounds = LogDirBoundsOf(file);
  ASSERT_TRUE(bounds.ok()) << bounds.error().Message();
  EXPECT_EQ(*bounds, (LogDirBounds{{-1, LogDir(5)}, {0, "00000002000000AB"}, {1, LogDir(5)}}));

  struct Case {
    std::string key, wal, message;
  };
  // A WAL file name must have exactly 24 hexadecimal digits: the cases give 0, 16 and 25
  // characters, and one 24-character name ending in G. The last case has a good name but a content
  // ID that is no number.
  for (const Case& c : std::vector<Case>{
           {"1", "", "records an invalid WAL file name \"\" for content 1"},
           {"1", "0000000100000005", "records an invalid WAL file name \"0000000100000005\" for content 1"},
           {"1", "00000001000000050000001G", "invalid WAL file name \"00000001000000050000001G\""},
           {"1", "00000001000000050000001A0", "invalid WAL file name"},
           {"x1", "00000001000000050000001A", "invalid content ID \"x1\""},
       }) {
    restore_point::RestorePointMetadataFile bad = repo_.Catalog[F1][R3];
    // Content 1 goes first, so that the case's key either takes its place or, for "x1", stands in
    // the table without it.
    bad.Metadata.erase("1");
    bad.Metadata[c.key] = {"0/0", "0/0", c.wal, 1};
    EXPECT_THAT(LogDirBoundsOf(bad).error().Message(), HasSubstr(c.message)) << c.key << " " << c.wal;
  }
  restore_point::RestorePointMetadataFile lacking = repo_.Catalog[F1][R3];
  lacking.Metadata.erase("0");
  EXPECT_EQ(LogDirBoundsOf(lacking).error().Message(),
            "restore point 20240101-110000R records no WAL file for content 0");
}

TEST_F(WalDirsTest, OnlyDirectoriesStrictlyBetweenTheBoundsAreChosen) {
  // Timeline 1 holds directories 4 to 7 and timeline 2 holds 0 to 2. The other three entries are
  // no log directories; the last has the right length, but G is no hexadecimal digit.
  const WalDirTable dirs = {{0,
                             {LogDir(4), LogDir(5), LogDir(6), LogDir(7), LogDir(0, 2), LogDir(1, 2), LogDir(2, 2),
                              "00000002.history", "archive.info", "00000001000000FG"}}};
  auto path = [](const std::string& dir) { return "archive/vtdb-seg0/12-1/" + dir; };
  struct Case {
    std::string name, lower, upper;
    std::vector<std::string> chosen;
  };
  // Both bounds are exclusive: 4 and 7 choose 5 and 6, while equal, adjacent or reversed bounds
  // choose nothing. The timeline counts before the log number, so from 6 on timeline 1 to 1 on
  // timeline 2 the choice is 7 and then 0 of timeline 2.
  for (const Case& c : std::vector<Case>{
           {"same directory", LogDir(5), LogDir(5), {}},
           {"adjacent directories", LogDir(5), LogDir(6), {}},
           {"between", LogDir(4), LogDir(7), {path(LogDir(5)), path(LogDir(6))}},
           {"reversed", LogDir(7), LogDir(4), {}},
           {"across a timeline switch", LogDir(6), LogDir(1, 2), {path(LogDir(7)), path(LogDir(0, 2))}},
       }) {
    Result<WalDirTable> chosen = GetWalDirsToRemove({{0, c.lower}}, {{0, c.upper}}, dirs, false);
    ASSERT_TRUE(chosen.ok()) << c.name;
    EXPECT_EQ(*chosen, (WalDirTable{{0, c.chosen}})) << c.name;
  }
  // Everything that is a log directory, no history file or other entry.
  Result<WalDirTable> all = GetWalDirsToRemove({}, {}, dirs, true);
  // Four directories of timeline 1 and three of timeline 2 make seven. The count matters because
  // the history file's name is also 16 characters long.
  EXPECT_EQ(all->at(0).size(), 7u);
  for (const std::string& chosen : all->at(0)) EXPECT_EQ(chosen.size(), path(LogDir(0)).size()) << chosen;
  // A content without bounds is never cleared wholesale.
  EXPECT_EQ(GetWalDirsToRemove({{1, LogDir(4)}}, {{1, LogDir(7)}}, dirs, false).error().Message(),
            "no WAL bounds for content 0");
}

TEST_F(WalDirsTest, ListingLeavesOutHistoryFilesAndFailsAsAWhole) {
  Result<WalDirTable> dirs = GetWalDirList();
  ASSERT_TRUE(dirs.ok());
  EXPECT_EQ(dirs->size(), 3u);
  // Logs 0 to 12 of timeline 1 and log 0 of timeline 2 make 14, in ascending order.
  EXPECT_EQ(dirs->at(1).size(), 14u);
  EXPECT_EQ(dirs->at(1).front(), LogDir(0));
  EXPECT_EQ(dirs->at(1).back(), LogDir(0, 2));
  EXPECT_THAT(repo_.Executor->ClusterCommands().at(0).Command.argv.back(), HasSubstr(" --stanza vtdb-seg-1 --config "));
  EXPECT_THAT(repo_.Executor->ClusterCommands().at(0).Command.argv.back(),
              HasSubstr(" repo-ls archive/vtdb-seg-1/12-1 "));

  // Failing the listing of content 1 alone is enough to lose the whole result, so no caller works
  // from a partial table.
  repo_.FailOn = "repo-ls archive/vtdb-seg1/";
  EXPECT_EQ(GetWalDirList().error().Message(),
            "failed to execute repo-ls command on the archive: content 1: exit status 1: ERROR: [999]: failed");
}

TEST_F(WalDirsTest, RemovalTextsQuoteEveryPath) {
  std::string text = RepoRmLoop(0, {"archive/a b/x", "savr/restore-points/L/R_it's $x `y`"}, "--recurse");
  // A single quote inside a path is written as '\'' to close, escape and reopen the quoting. The
  // dollar sign and backquotes stay literal within single quotes.
  EXPECT_THAT(text, ::testing::StartsWith("for i in 'archive/a b/x' 'savr/restore-points/L/R_it'\\''s $x `y`'; do "));
  // The exit inside the loop stops at the first failed removal and passes the failure on; without
  // it a later success would hide it.
  EXPECT_THAT(text, ::testing::EndsWith(" --stanza vtdb-seg0 --config " + ConfigFilePath(0) +
                                        " repo-rm --recurse \"$i\" || exit 1; done"));
  EXPECT_THAT(RepoRmLoop(-1, {"p"}, ""), ::testing::EndsWith(" repo-rm \"$i\" || exit 1; done"));
}

TEST_F(WalDirsTest, RemovalRunsOnlyWhereThereIsSomethingToRemove) {
  ASSERT_TRUE(RemoveWalDirs({{-1, {}}, {0, {}}, {1, {}}}).ok());
  EXPECT_TRUE(repo_.Executor->Runs.empty());

  ASSERT_TRUE(RemoveWalDirs({{-1, {}}, {0, {"archive/vtdb-seg0/12-1/" + LogDir(3)}}, {1, {}}}).ok());
  // Contents with an empty list get no command, so this is one run holding one command, for
  // content 0.
  ASSERT_EQ(repo_.Executor->Runs.size(), 1u);
  EXPECT_EQ(repo_.Executor->Runs[0].size(), 1u);
  EXPECT_EQ(repo_.Removals, std::vector<std::string>{WalPath(0, 3)});

  repo_.FailOn = "for i in";
  EXPECT_EQ(RemoveWalDirs({{1, {"archive/vtdb-seg1/12-1/" + LogDir(3)}}}).Message(),
            "failed to execute repo-rm command on the archive: content 1: exit status 1: ERROR: [999]: failed");
}

TEST_F(WalDirsTest, RangeRemovesBetweenItsRestorePointsOnEveryStanza) {
  ASSERT_TRUE(ExpireRestorePointRange(F1, R1, R3).ok());
  // R1 lies in directory 1 and R3 in 5, and both stay because the bounds are exclusive.
  EXPECT_EQ(repo_.Removals, WalRemovals({2, 3, 4}));
  EXPECT_EQ(ExpireRestorePointRange(F1, R3, R3).Message(),
            "starting restore point was found to be greater than or equal to the ending restore point");
  EXPECT_THAT(ExpireRestorePointRange(F1, R1, "20240101-110500R").Message(), HasSubstr("exit status 1"));
}

}  // namespace
}  // namespace savr::retention
