/*
 * Checks the guard that keeps WAL which backups still need when restore points or backups expire.
 * ReadStanzaBackups collects the completed backups of each stanza and whether one is being
 * written; FirstProtectedLogDir turns that and a lower bound into the first directory to keep,
 * with a reason. The first test feeds it plain values. The fixture tests alter the fake
 * repository's backups, locks and directories, run a whole expiry, and compare the recorded
 * removals and warnings.
 */
#include "retention/wal_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include "retention/expire_backup.h"
#include "retention/retention_fixture.h"

namespace savr::retention {
namespace {

using ::testing::HasSubstr;

// Fills in just the label and the WAL range, which is what the guard's cases vary; the start and
// stop are full WAL file names, not directories.
segment_repo::Backup Completed(const std::string& label, const std::string& start, const std::string& stop) {
  segment_repo::Backup backup;
  backup.Label = label;
  backup.Archive = {start, stop};
  return backup;
}

TEST(FirstProtectedLogDirTest, BoundsOfTheGuard) {
  const std::string d3 = "0000000100000003", d5 = "0000000100000005", d7 = "0000000100000007";
  const std::string d9 = "0000000100000009", t2 = "0000000200000001";
  // Adds eight digits for the segment, turning a 16-digit directory into a 24-digit file name. The
  // guard has to cut them off again, since its answer is a directory.
  auto wal = [](const std::string& dir) { return dir + "00000010"; };
  const segment_repo::Backup old = Completed("20240101-100000F", wal(d3), wal(d3));
  const segment_repo::Backup newer = Completed("20240102-100000F", wal(d7), wal(d9));
  struct Case {
    std::string name;
    std::string lower;
    StanzaBackups stanza;
    std::optional<std::string> first;  // none: nothing protected
    std::string reason;
  };
  const auto none = std::nullopt;
  // A completed backup matters only if it ended in a directory above the lower bound. Among those
  // the earliest start wins, but the answer is not below the bound: with bound 7 and a backup from
  // 5 to 9 the answer is 7, while the reason still names 5. With bound 3 and starts in 7 and 5 it
  // is 5. A running backup has no known start, so the end of the newest completed one stands in
  // for it; with none completed, or with a backup that shows no range, everything from the bound
  // on is kept.
  for (const Case& c : std::vector<Case>{
           {"no backups", d5, {}, none, ""},
           {"a backup that ended by the lower bound needs nothing above it", d5, {{old}, false}, none, ""},
           {"a backup ending in the lower bound's directory", d3, {{old}, false}, none, ""},
           {"a newer backup keeps everything from its start",
            d5,
            {{old, newer}, false},
            d7,
            "backup 20240102-100000F needs the WAL from 0000000100000007 on"},
           {"a backup starting in the lower bound's directory", d7, {{newer}, false}, d7, "20240102-100000F"},
           {"a backup that had not ended by the lower bound keeps everything above it",
            d7,
            {{Completed("20240102-100000F", wal(d5), wal(d9))}, false},
            d7,
            "needs the WAL from 0000000100000005 on"},
           {"the earliest start wins",
            d3,
            {{newer, Completed("20240103-100000F", wal(d5), wal(d5))}, false},
            d5,
            "20240103-100000F"},
           {"everything removed: the oldest backup's start", "", {{old, newer}, false}, d3, "20240101-100000F"},
           {"a backup on a later timeline",
            d9,
            {{Completed("20240104-100000F", wal(t2), wal(t2))}, false},
            t2,
            "20240104-100000F"},
           {"lower-case WAL names",
            d5,
            {{Completed("20240102-100000F", "00000001000000070000000a", wal(d9))}, false},
            d7,
            ""},
           {"a running backup started after the newest completed one ended", d3, {{old, newer}, true}, d7, ""},
           {"a running backup after a backup that ended below the bound",
            d5,
            {{old}, true},
            d5,
            "a backup is being written (or a failed run left its directory); it started after 0000000100000003"},
           {"a running backup and no completed one", d5, {{}, true}, d5, "no completed backup bounds its start"},
           {"a running backup and no completed one, everything removed", "", {{}, true}, "", "no completed backup"},
           {"a backup without a WAL range",
            d5,
            {{Completed("20240102-100000F", "", "")}, false},
            d5,
            "the engine shows no WAL range for backup 20240102-100000F"},
       }) {
    std::optional<ProtectedWal> first = FirstProtectedLogDir(c.lower, c.stanza);
    // The assertion leaves the test on a mismatch, so past the next line both sides are known to
    // hold a value.
    ASSERT_EQ(first.has_value(), c.first.has_value()) << c.name;
    if (!first) continue;
    EXPECT_EQ(first->LogDir, *c.first) << c.name;
    EXPECT_THAT(first->Reason, HasSubstr(c.reason)) << c.name;
  }
}

class WalGuardTest : public testing::RetentionFixture {
 protected:
  // The WAL removals, sorted.
  std::vector<std::string> WalRemoved() const {
    // A recorded removal reads like "seg0 archive/vtdb-seg0/12-1/..."; the blank before "archive/"
    // picks out the WAL and passes over removals of other paths.
    std::vector<std::string> removed;
    for (const std::string& removal : repo_.Removals) {
      if (removal.find(" archive/") != std::string::npos) removed.push_back(removal);
    }
    // The cases compare which directories went, not the order in which the stanzas and labels were
    // handled.
    std::sort(removed.begin(), removed.end());
    return removed;
  }
  static std::vector<std::string> Sorted(std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    return list;
  }
};

TEST_F(WalGuardTest, ARestorePointMadeDuringANewerBackupKeepsThatBackupsWal) {
  // I1 started in log directory 4, before R3 (in 5) was made and filed under F1.
  repo_.BackupLogs[I1] = {4, 6};
  // The restore points in 1 and 5 would free 2, 3 and 4. I1 began in 4, so the removal ends before
  // it and just 2 and 3 go.
  ASSERT_TRUE(ExpireRestorePointRange(F1, R1, R3).ok());
  EXPECT_EQ(repo_.Removals, WalRemovals({2, 3}));
  // The count in the message is the number of directories spared, here directory 4 alone, and the
  // stanza gets a single warning.
  EXPECT_EQ(CountLogEntries("WARNING",
                            "Keeping 1 WAL log directories of stanza vtdb-seg0 from 0000000100000004 on: "
                            "backup 20240101-100000F_20240101-120000I needs the WAL from 0000000100000004 on"),
            1);
}

TEST_F(WalGuardTest, ExpiringTheOlderLabelKeepsTheNewerBackupsWal) {
  // R5 was made while F2 ran (F2 started in 8) and filed under I1.
  repo_.BackupLogs[F2] = {8, 11};
  ASSERT_TRUE(ExpireBackupOnCurrentCluster(Options(F1, "")).ok()) << LogText();
  // Directory 8 would go too if F2 had begun later, as the lists of the running-backup test show;
  // here F2 begins in 8 and needs it.
  EXPECT_EQ(WalRemoved(), Sorted(WalRemovals({2, 3, 4})));
  // One warning for each of the stanzas of contents -1, 0 and 1.
  EXPECT_EQ(CountLogEntries("WARNING", "backup 20240102-100000F needs the WAL from 0000000100000008 on"), 3);
  EXPECT_TRUE(repo_.Catalog.contains(F2));
}

TEST_F(WalGuardTest, ARunningBackupKeepsItsWal) {
  // Each case expires both labels and so empties the repository; these copies let the next case
  // begin from the same state.
  const auto backups = repo_.Backups;
  const auto archive = repo_.Archive;
  const auto catalog = repo_.Catalog;
  const auto history = repo_.BackupHistory;
  const std::string newer = "20240103-100000F";
  // The full archive is log 0 of timeline 2 and logs 0 to 12 of timeline 1, 14 directories.
  std::vector<std::string> everything = {LogDir(0, 2)};
  for (unsigned log = 0; log <= 12; ++log) everything.push_back(LogDir(log));
  // After F2 (which ended in 11) only the WAL between F1's and I1's restore points may go.
  const std::vector<std::string> before_f2 = {LogDir(2), LogDir(3), LogDir(4), LogDir(8)};
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> removed;  // log directories removed on the stanzas of contents -1 and 1
    std::vector<std::string> removed_on_0;
  };
  for (const Case& c :
       std::vector<Case>{
           {"nothing running: the whole archive goes", [] {}, everything, everything},
           {"the engine's lock is held",
            [&] {
    repo_.BackupLockHeld = {-1, 0, 1};
            },
            before_f2, before_f2},
           {"a newer backup directory without a completed backup",
            [&] {
    repo_.Unfinished = {{-1, {newer}}, {0, {newer}}, {1, {newer}}};
            },
            before_f2, before_f2},
       {"on one stanza only",
        [&] {
    // The guard is worked out for each stanza on its own: content 0 loses just 2, 3, 4 and 8,
    // while contents -1 and 1 lose the whole archive.
    repo_.Unfinished = {{0, {newer}}};
        },
        everything, before_f2},
      }) {
    repo_.Backups = backups;
    repo_.Archive = archive;
    repo_.Catalog = catalog;
    repo_.BackupHistory = history;
    repo_.Removals.clear();
    repo_.Unfinished.clear();
    repo_.BackupLockHeld.clear();
    c.arrange();
    // The two labels are expired in turn, older first, and the removals of both runs are judged
    // together. After the second no completed backup is left, so just a running one can still hold
    // back WAL.
    ASSERT_TRUE(ExpireBackupOnCurrentCluster(Options(F1, "")).ok()) << c.name;
    ASSERT_TRUE(ExpireBackupOnCurrentCluster(Options(F2, "")).ok()) << c.name;
    std::vector<std::string> expected;
    for (int content : {-1, 0, 1}) {
      for (const std::string& dir : content == 0 ? c.removed_on_0 : c.removed) {
        // Builds the text in the form in which the fake repository records a removal, so that the
        // lists can be compared directly.
        expected.push_back(Sprintf("seg%d archive/vtdb-seg%d/12-1/%s", content, content, dir));
      }
    }
    EXPECT_EQ(WalRemoved(), Sorted(expected)) << c.name;
    // The history file outlives even the case in which every log directory goes.
    EXPECT_TRUE(repo_.Archive[0].contains("00000002.history")) << c.name;
  }
}

TEST_F(WalGuardTest, OnlyADirectoryNewerThanEveryCompletedBackupCountsAsBeingWritten) {
  struct Case {
    std::string name;
    std::set<std::string> unfinished;
    bool lock_held;
    bool writing;
  };
  // A held lock is enough by itself. A directory counts only if its label is later than the newest
  // completed backup, F2 of 20240102-100000: the incremental of 12:00 that day does,
  // 20240101-110000F does not. Names that are no backup labels are passed over.
  for (const Case& c : std::vector<Case>{
           {"nothing", {}, false, false},
           {"the engine's lock", {}, true, true},
           {"a newer directory", {"20240103-100000F"}, false, true},
           {"a newer incremental directory", {"20240102-100000F_20240102-120000I"}, false, true},
           {"a directory older than the newest completed backup", {"20240101-110000F"}, false, false},
           {"an entry that is no backup label", {"backup.history", "latest"}, false, false},
       }) {
    repo_.Unfinished = {{0, c.unfinished}};
    repo_.BackupLockHeld = c.lock_held ? std::set<int>{0} : std::set<int>{};
    Result<std::map<int, StanzaBackups>> stanzas = ReadStanzaBackups({0});
    ASSERT_TRUE(stanzas.ok()) << c.name;
    EXPECT_EQ(stanzas->at(0).Writing, c.writing) << c.name;
    // An unfinished directory affects the Writing flag and is not added to the completed backups,
    // which stay at three.
    ASSERT_EQ(stanzas->at(0).Completed.size(), 3u) << c.name;
    // The second entry is the incremental I1, which by default starts in log directory 6 of
    // timeline 1.
    EXPECT_EQ(stanzas->at(0).Completed[1].Archive.Start, "000000010000000600000002") << c.name;
  }
}

TEST_F(WalGuardTest, AnUnreadableEngineRemovesNoWal) {
  // The guard needs both the engine's backup information and the listing of backup directories.
  // The second case fails for content 1 alone, and still no stanza loses any WAL.
  for (const std::string& failing : {std::string(" info --output=json"), std::string(" repo-ls backup/vtdb-seg1 ")}) {
    repo_.FailOn = failing;
    repo_.Removals.clear();
    Error err = ExpireRestorePointRange(F1, R1, R3);
    EXPECT_THAT(err.Message(), HasSubstr("unable to find the WAL the backups still need, no WAL was removed"))
        << failing;
    EXPECT_TRUE(repo_.Removals.empty()) << failing;
  }
}

}  // namespace
}  // namespace savr::retention
