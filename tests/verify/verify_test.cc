/*
 * Tests the verdict on whether a restore point can be restored, from its smallest rules up to the
 * whole command. The first tests feed plain values to the single checks: WAL file names, timeline
 * histories, metadata entries and backup records. The next ones build Findings that pass, take
 * something away, and follow it through JudgeContents into the failures of each content; others
 * turn a finished Verification into a table, a JSON document and metrics. The last group runs
 * VerifyRestorePoint against canned command output, which has to be registered before the call; a
 * later registration for the same command text takes the place of the earlier one.
 */
#include "verify/verify.h"

#include <gtest/gtest.h>

#include "common/format.h"
#include "engine/engine_fixture.h"

namespace savr::verify {
namespace {

using restore_point::RestorePointMetadata;
using restore_point::RestorePointMetadataFile;
using segment_repo::Backup;
using segment_repo::Info;

// 64 MiB segments: the switch point 0/20000028 lies in segment 8.
constexpr uint64_t kSegment = uint64_t{1} << 26;
// A WAL file covers 0x4000000 bytes, so 0x20000028 / 0x4000000 = 8 and the position falls in the
// file ending in 08. In a history, {1, kInSegment8} ends timeline 1 inside that file, and file 08
// is then expected from the next timeline; adding kSegment moves the change to file 09.
constexpr uint64_t kInSegment8 = 8 * kSegment + 0x28;

// Walks the positions from the backup's first file to the restore point's and expects the file of
// each on the timeline active there. With the switch in segment 8 and the range 07 to 0A, that
// means 07 from timeline 1 and 08, 09 and 0A from timeline 2. A file of the right position on the
// wrong timeline counts as missing.
TEST(CheckWalSequence, GapsTimelinesAndBounds) {
  // Newest first, so a passing case also shows that the archive's names need not come in ascending
  // order.
  const std::vector<std::string> tl1 = {"00000001000000000000000A", "000000010000000000000009",
                                        "000000010000000000000008", "000000010000000000000007"};
  // Two cases depend on arithmetic. A log number holds 4 GiB / 64 MiB = 64 files, so 00000001
  // 0000003F is followed directly by 00000002 00000000. With switches in segments 8 and 8 + 2 =
  // 10, timeline 2 supplies 08 and 09, and the restore point's timeline 4 supplies 0A; that last
  // number comes from the file's name, since a history names only the parents.
  struct Case {
    const char* what;
    std::vector<std::string> archived;
    // The backup's first WAL file and the restore point's own; both ends belong to the range that
    // must be present.
    std::string first, last;
    std::string failure;                       // empty: passes
    // Each entry is a parent timeline and the position where it was left. Empty means the restore
    // point's timeline has no parent, which suits the cases that stay on timeline 1.
    std::vector<TimelineSwitch> history = {};  // of the restore point's timeline
  } cases[] = {
      {"every file there", tl1, "000000010000000000000007", "00000001000000000000000A", ""},
      {"a single file", tl1, "000000010000000000000008", "000000010000000000000008", ""},
      {"lower-case names in the archive count",
       {"00000001000000000000000a", "000000010000000000000009"},
       "000000010000000000000009",
       "00000001000000000000000A",
       ""},
      {"one file removed in the middle",
       {"00000001000000000000000A", "000000010000000000000008", "000000010000000000000007"},
       "000000010000000000000007",
       "00000001000000000000000A",
       "1 WAL file(s) from 000000010000000000000007 to 00000001000000000000000A missing from the archive: "
       "000000010000000000000009"},
      {"the restore point's own file missing",
       {"000000010000000000000007"},
       "000000010000000000000007",
       "000000010000000000000008",
       "1 WAL file(s) from 000000010000000000000007 to 000000010000000000000008 missing from the archive: "
       "000000010000000000000008"},
      {"across a log number",
       {"00000001000000010000003F", "000000010000000200000000", "000000010000000200000001"},
       "00000001000000010000003F",
       "000000010000000200000001",
       ""},
      {"the restore point's file only on an older timeline",
       {"000000010000000000000007", "000000010000000000000008"},
       "000000010000000000000007",
       "000000020000000000000008",
       "1 WAL file(s) from 000000010000000000000007 to 000000020000000000000008 missing from the archive: "
       "000000020000000000000008",
       {{1, kInSegment8}}},
      {"a timeline switch after the backup",
       {"000000010000000000000007", "000000020000000000000008"},
       "000000010000000000000007",
       "000000020000000000000008",
       "",
       {{1, kInSegment8}}},
      // Each position is read from the timeline active there by the
      // history, whatever other timelines the archive holds.
      {"the older timeline's files where the newer was active",
       {"000000010000000000000007", "000000010000000000000008", "000000010000000000000009", "00000002000000000000000A"},
       "000000010000000000000007",
       "00000002000000000000000A",
       "2 WAL file(s) from 000000010000000000000007 to 00000002000000000000000A missing from the archive: "
       "000000020000000000000008, 000000020000000000000009",
       {{1, kInSegment8}}},
      {"the newer timeline's file before it began",
       {"000000010000000000000007", "000000020000000000000008", "000000020000000000000009"},
       "000000010000000000000007",
       "000000020000000000000009",
       "1 WAL file(s) from 000000010000000000000007 to 000000020000000000000009 missing from the archive: "
       "000000010000000000000008",
       {{1, kInSegment8 + kSegment}}},
      {"an abandoned timeline between the backup's and the restore point's",
       {"000000010000000000000007", "000000020000000000000008", "000000020000000000000009", "00000003000000000000000A"},
       "000000010000000000000007",
       "00000003000000000000000A",
       "2 WAL file(s) from 000000010000000000000007 to 00000003000000000000000A missing from the archive: "
       "000000030000000000000008, 000000030000000000000009",
       {{1, kInSegment8}}},
      {"two switches, the backup on the middle timeline",
       {"000000020000000000000008", "000000020000000000000009", "00000004000000000000000A"},
       "000000020000000000000008",
       "00000004000000000000000A",
       "",
       {{1, kInSegment8}, {2, kInSegment8 + 2 * kSegment}}},
      {"the backup on a timeline the history does not name",
       {"000000020000000000000008", "000000030000000000000009"},
       "000000020000000000000008",
       "000000030000000000000009",
       "the backup's first WAL file 000000020000000000000008 is not on the history of timeline 3",
       {{1, kInSegment8}}},
      {"the backup on the parent after the switch",
       {"000000010000000000000009", "00000002000000000000000A"},
       "000000010000000000000009",
       "00000002000000000000000A",
       "the backup's first WAL file 000000010000000000000009 is not on the history of timeline 2",
       {{1, kInSegment8}}},
      {"the restore point's file before its timeline began",
       {"000000010000000000000007", "000000020000000000000008"},
       "000000010000000000000007",
       "000000020000000000000008",
       "the restore point's WAL file 000000020000000000000008 lies before timeline 2 began, by its history",
       {{1, kInSegment8 + kSegment}}},
      {"many missing are summarised",
       {},
       "000000010000000000000001",
       "000000010000000000000007",
       "7 WAL file(s) from 000000010000000000000001 to 000000010000000000000007 missing from the archive: "
       "000000010000000000000001, 000000010000000000000002, 000000010000000000000003, 000000010000000000000004, "
       "000000010000000000000005 and 2 more"},
      {"restore point before the backup", tl1, "000000010000000000000009", "000000010000000000000008",
       "the restore point's WAL file 000000010000000000000008 lies before the backup's first WAL file "
       "000000010000000000000009"},
      {"unknown first file", tl1, "", "000000010000000000000008",
       "the backup's first WAL file \"\" is invalid: unable to convert string to WAL segment file: string contains 0 "
       "characters, expected 24"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> failures = CheckWalSequence(c.archived, c.first, c.last, c.history);
    if (c.failure.empty()) {
      EXPECT_TRUE(failures.empty()) << c.what << ": " << (failures.empty() ? "" : failures.front());
    } else {
      // One message covers the whole range however many files are missing: 7 absent files give a
      // single failure that names five and counts 2 more. The assertion must stop the test here,
      // because front() on an empty vector is undefined.
      ASSERT_EQ(failures.size(), 1u) << c.what;
      EXPECT_EQ(failures.front(), c.failure) << c.what;
    }
  }
}

// A history line is a parent timeline, a switch point and a free-text reason. The parser skips
// blank lines and comments, and its errors quote the offending line so that an operator can find
// it in the file.
TEST(ParseTimelineHistory, EntriesCommentsAndDamage) {
  Result<std::vector<TimelineSwitch>> history = ParseTimelineHistory(
      "1\t2/28\tno recovery target specified\n\n# comment\n3\t2/A0000000\tat restore point "
      "\"x\"\n");
  ASSERT_TRUE(history.ok()) << history.error().Message();
  // The part before the slash is the high 32 bits: 2/28 becomes 0x200000028 and 2/A0000000 becomes
  // 0x2A0000000.
  EXPECT_EQ(*history, (std::vector<TimelineSwitch>{{1, 0x200000028}, {3, 0x2A0000000}}));
  // An empty text is a valid history without entries, not an error.
  EXPECT_TRUE(ParseTimelineHistory("").ok());
  // The quoted line has its tabs escaped as \t, which keeps the message on one line and makes the
  // separators visible.
  EXPECT_EQ(ParseTimelineHistory("1\tbogus\treason\n").error().Message(),
            "line \"1\\tbogus\\treason\" is not \"parent timeline, switch point, reason\"");
  EXPECT_EQ(ParseTimelineHistory("x 0/1 reason\n").error().Message(),
            "line \"x 0/1 reason\" is not \"parent timeline, switch point, reason\"");
  // The first line is accepted although spaces separate its fields. The second fails for its order
  // alone: parent timelines must rise from line to line, and 1 does not follow 2.
  EXPECT_EQ(ParseTimelineHistory("2 0/1 a\n1 0/2 b\n").error().Message(),
            "line \"1 0/2 b\" does not follow a lower parent timeline");
  // The timeline is written as eight upper-case hexadecimal digits, so 10 gives 0000000A.
  EXPECT_EQ(HistoryFileName(10), "0000000A.history");
}

// Metadata with one sound entry and three that are each wrong in one way, so that every expected
// failure has a single cause. In the sound one, for content -1, 0x8000028 / 0x4000000 = 2 agrees
// with file ...02, and timeline 1 agrees with the first eight digits of the name.
RestorePointMetadataFile Record() {
  RestorePointMetadataFile record;
  record.RestorePointName = "20240101-000000R";
  record.BackupLabel = "20231231-000000F";
  record.Metadata["-1"] = {"0/8000028", "0/80000A0", "000000010000000000000002", 1};
  // Timeline 2 contradicts the 00000001 at the start of the file name.
  record.Metadata["0"] = {"0/8000028", "0/80000A0", "000000010000000000000002", 2};
  record.Metadata["1"] = {"bogus", "0/80000A0", "000000010000000000000002", 1};
  // The file name has 22 characters where a WAL file name has 24.
  record.Metadata["2"] = {"0/8000028", "0/80000A0", "0000000100000000000002", 1};
  return record;
}

// The contents are looked up one at a time, so a bad entry for content 0, 1 or 2 leaves the result
// for content -1 empty.
TEST(CheckMetadataEntry, EveryContentNeedsACompleteEntry) {
  RestorePointMetadataFile record = Record();
  EXPECT_TRUE(CheckMetadataEntry(record, -1).empty());
  EXPECT_EQ(CheckMetadataEntry(record, 0),
            std::vector<std::string>{"the metadata's timeline 2 is not that of its WAL file 000000010000000000000002"});
  ASSERT_EQ(CheckMetadataEntry(record, 1).size(), 1u);
  // rfind with position 0 can match only at the start, which makes this a prefix test; the text
  // after the prefix, the parser's own reason, is left open.
  EXPECT_EQ(CheckMetadataEntry(record, 1).front().rfind("the metadata's restore LSN \"bogus\" is invalid: ", 0), 0u);
  ASSERT_EQ(CheckMetadataEntry(record, 2).size(), 1u);
  EXPECT_EQ(CheckMetadataEntry(record, 2).front().rfind("the metadata's WAL file name \"0000000100000000000002\"", 0),
            0u);
  // The record stops at content 2, so content 3 stands for a segment that the restore point never
  // recorded.
  EXPECT_EQ(CheckMetadataEntry(record, 3),
            std::vector<std::string>{"the metadata of restore point 20240101-000000R has no entry for content 3"});
}

// A backup passes when the stanza lists it without an error and also lists the backups its
// Reference names. An incremental backup cannot be restored without the full one it builds on, so
// a missing dependency is a failure of the incremental backup too.
TEST(CheckBackupInStanza, TheBackupAndWhatItDependsOn) {
  Info stanza;
  stanza.StanzaName = "vtdb-seg1";
  Backup full;
  full.Label = "20231231-000000F";
  Backup incremental;
  incremental.Label = "20231231-000000F_20240101-000000I";
  incremental.Reference = {full.Label};
  stanza.Backups = {full, incremental};
  EXPECT_TRUE(CheckBackupInStanza(stanza, full.Label).empty());
  EXPECT_TRUE(CheckBackupInStanza(stanza, incremental.Label).empty());
  EXPECT_EQ(CheckBackupInStanza(stanza, "20240202-000000F"),
            std::vector<std::string>{"backup 20240202-000000F is not in stanza vtdb-seg1"});

  stanza.Backups = {incremental};
  // The flag goes on the copy inside the vector; setting it on the local variable now would not
  // reach the stanza. Both faults are then reported, the backup's own error first and the missing
  // dependency second, so the first does not hide the other.
  stanza.Backups[0].Error = true;
  EXPECT_EQ(CheckBackupInStanza(stanza, incremental.Label),
            (std::vector<std::string>{
                "the engine reports an error in backup 20231231-000000F_20240101-000000I of stanza vtdb-seg1",
                "backup 20231231-000000F, which backup 20231231-000000F_20240101-000000I depends on, is not in "
                "stanza vtdb-seg1"}));
}

// A restore point in WAL file ...0A of every content, from a backup whose
// first WAL file is ...08; each stanza holds the backup and ...08 to ...0A
// unless a case takes something away.
Findings HealthyFindings(const std::vector<int>& contents) {
  // Every content gets the same positions and files, so a test can damage one content and use the
  // others as the passing comparison. Nothing is set in EngineFailures or ChainFailure, which
  // counts as no complaint from the engine or the chain.
  Findings findings;
  findings.Record.RestorePointName = "20240101-000000R";
  findings.Record.BackupLabel = "20231231-000000F";
  for (int content : contents) {
    // 0x28000028 / 0x4000000 = 10, the position of file ...0A, and timeline 1 matches the name;
    // both must hold for the metadata check to pass.
    findings.Record.Metadata[std::to_string(content)] = {"0/28000028", "0/280000A0", "00000001000000000000000A", 1};
    Info info;
    info.StanzaName = "vtdb-seg" + std::to_string(content);
    Backup backup;
    backup.Label = findings.Record.BackupLabel;
    // The WAL check starts its range here, so 08 to 0A makes three files, exactly those listed
    // below.
    backup.Archive.Start = "000000010000000000000008";
    info.Backups = {backup};
    // The archive listing is given newest first, and no history file is listed, since a restore
    // point on timeline 1 needs none.
    findings.Stanzas[content] = {
        info, {"00000001000000000000000A", "000000010000000000000009", "000000010000000000000008"}, {}, {}};
  }
  return findings;
}

TEST(JudgeContents, TheEnginesVerdictAndSavrsOwnChecksBothCount) {
  // The engine's verify and savr's own checks are read side by side: a
  // content fails when either side does, with every reason reported.
  const std::string engine_failure = "the engine's verify of stanza vtdb-seg0 failed: status: error";
  // Has to match the files left by the wal_missing cases below: the range 08 to 0A without 09.
  const std::string wal_failure =
      "1 WAL file(s) from 000000010000000000000008 to 00000001000000000000000A missing from the archive: "
      "000000010000000000000009";
  struct Case {
    const char* what;
    bool engine_fails;
    bool wal_missing;
  } cases[] = {
      {"both pass", false, false},
      {"only the engine fails", true, false},
      {"only the WAL check fails", false, true},
      {"both fail", true, true},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that damage from one case cannot reach the next.
    Findings findings = HealthyFindings({-1, 0});
    if (c.engine_fails) findings.EngineFailures[0] = engine_failure;
    if (c.wal_missing) findings.Stanzas[0].ArchivedWAL = {"00000001000000000000000A", "000000010000000000000008"};
    Verification verification = JudgeContents(findings, {-1, 0});
    ASSERT_EQ(verification.Contents.size(), 2u) << c.what;
    // Content -1 is left whole in every case, which shows that a failure stays with the content it
    // was found in.
    EXPECT_TRUE(verification.Contents[0].Passed()) << c.what;
    // Results follow the order of the list passed in: index 0 is content -1 and index 1 is content
    // 0.
    const ContentVerification& content = verification.Contents[1];
    EXPECT_EQ(content.Passed(), !c.engine_fails && !c.wal_missing) << c.what;
    EXPECT_EQ(verification.FailedContents(), content.Passed() ? "" : "0") << c.what;
    // at() throws for an absent key, so this also requires that a check which passed still has an
    // entry, with an empty list. Reports depend on that entry to show the check at all.
    EXPECT_EQ(content.Failures.at(kEngineCheck),
              c.engine_fails ? std::vector<std::string>{engine_failure} : std::vector<std::string>{})
        << c.what;
    EXPECT_EQ(content.Failures.at(kWalCheck),
              c.wal_missing ? std::vector<std::string>{wal_failure} : std::vector<std::string>{})
        << c.what;
    EXPECT_TRUE(content.Failures.at(kBackupCheck).empty()) << c.what;
    EXPECT_TRUE(content.Failures.at(kMetadataCheck).empty()) << c.what;
  }
}

// Missing information must count as a failure, or a stanza that could not be read would look
// restorable.
TEST(JudgeContents, WhatCouldNotBeReadFailsTheContentsItConcerns) {
  Findings findings = HealthyFindings({-1, 0, 1});
  findings.Stanzas.erase(1);  // no information from stanza 1
  // The chain belongs to the restore point as a whole, so its failure lands on the metadata check
  // of every content, including the two whose stanzas are sound.
  findings.ChainFailure = "a gap is found in the restore point chain";
  Verification verification = JudgeContents(findings, {-1, 0, 1});
  EXPECT_EQ(verification.FailedContents(), "-1 0 1");
  for (const ContentVerification& content : verification.Contents) {
    EXPECT_EQ(content.Failures.at(kMetadataCheck), std::vector<std::string>{findings.ChainFailure});
    // The engine check stays empty even for content 1, whose stanza is gone: the lost stanza is
    // reported under the backup and WAL checks instead.
    EXPECT_TRUE(content.Failures.at(kEngineCheck).empty());
  }
  EXPECT_EQ(verification.Contents[2].Failures.at(kBackupCheck),
            std::vector<std::string>{"no information from stanza vtdb-seg1"});
  // The first WAL file comes from the backup's entry in the stanza, so without the stanza there is
  // no range to check. The check records that as a failure rather than leaving its list empty,
  // which would read as passed.
  EXPECT_EQ(verification.Contents[2].Failures.at(kWalCheck),
            std::vector<std::string>{"not checked: the backup's first WAL file is unknown"});
}

// A restore point on timeline 2: the restore follows its history, so the
// archive must hold the history file, and the WAL is judged by it.
TEST(JudgeContents, ATimelineAboveOneNeedsItsHistoryFile) {
  Findings findings = HealthyFindings({-1, 0, 1});
  // Content -1 stays on timeline 1 and so needs no history; each content is judged by the timeline
  // in its own metadata entry.
  for (int content : {0, 1}) {
    findings.Record.Metadata[std::to_string(content)] = {"0/28000028", "0/280000A0", "00000002000000000000000A", 2};
    // Position 09 is present on both timelines, so the listing alone cannot tell which one the
    // restore reads; the history decides.
    findings.Stanzas[content].ArchivedWAL = {"00000002000000000000000A", "000000020000000000000009",
                                             "000000010000000000000009", "000000010000000000000008"};
    findings.Stanzas[content].ArchivedHistory = {"00000002.history"};
    // 0x24000000 / 0x4000000 = 9: file 08 is expected from timeline 1, and 09 and 0A from timeline
    // 2. All three are listed, so content 0 passes.
    findings.Histories[content] = "1\t0/24000000\tno recovery target specified\n";  // segment 9
  }
  findings.Stanzas[1].ArchivedHistory = {};  // listed as gone: a text of it does not count
  Verification verification = JudgeContents(findings, {-1, 0, 1});
  EXPECT_EQ(verification.FailedContents(), "1");
  EXPECT_EQ(verification.Contents[2].Failures.at(kWalCheck),
            std::vector<std::string>{"the history file 00000002.history of timeline 2, which the restore follows, is "
                                     "missing from the archive"});

  // Switched one segment later by its history, timeline 1's file 09 is the one read.
  findings.Stanzas[1].ArchivedHistory = {"00000002.history"};
  // 0x28000000 / 0x4000000 = 10, so timeline 1 now covers 08 and 09, and timeline 2 begins with
  // 0A. The listing below has 09 on timeline 2 alone, which does not fill the place of timeline
  // 1's.
  findings.Histories[1] = "1\t0/28000000\tno recovery target specified\n";
  findings.Stanzas[1].ArchivedWAL = {"00000002000000000000000A", "000000020000000000000009",
                                     "000000010000000000000008"};
  verification = JudgeContents(findings, {-1, 0, 1});
  EXPECT_EQ(verification.Contents[2].Failures.at(kWalCheck),
            std::vector<std::string>{"1 WAL file(s) from 000000010000000000000008 to 00000002000000000000000A missing "
                                     "from the archive: 000000010000000000000009"});
  // A history that is present but malformed fails the WAL check of its own content, with the
  // parser's message inside the failure; content 0 keeps its good history and still passes.
  findings.Histories[1] = "one\n";
  verification = JudgeContents(findings, {-1, 0, 1});
  EXPECT_EQ(verification.Contents[2].Failures.at(kWalCheck),
            std::vector<std::string>{"the history file 00000002.history of timeline 2 cannot be read: line \"one\" is "
                                     "not \"parent timeline, switch point, reason\""});
  EXPECT_TRUE(verification.Contents[1].Passed());
}

// A finished verdict in which both contents pass, built without JudgeContents so that the report
// tests depend on the formatting alone.
Verification TwoContents() {
  Verification verification{"20240101-000000R", "20231231-000000F", {}};
  for (int content : {-1, 0}) {
    ContentVerification entry{content, {}};
    // The subscript is used for its side effect: it inserts an empty list under each check's name,
    // so the check exists and counts as passed.
    for (const char* check : {kBackupCheck, kEngineCheck, kMetadataCheck, kWalCheck}) entry.Failures[check];
    verification.Contents.push_back(entry);
  }
  return verification;
}

TEST(VerificationReport, TableAndFailuresPerContent) {
  Verification verification = TwoContents();
  EXPECT_TRUE(verification.Passed());
  EXPECT_EQ(verification.FailedContents(), "");
  std::string passed = FormatVerification(verification);
  // The row is matched as a whole line with its padding, so a change of column width or order
  // fails here.
  EXPECT_NE(passed.find("     -1  | ok     | ok            | ok       | ok     | passed\n"), std::string::npos)
      << passed;
  // The Failures section is left out altogether when there is nothing to list.
  EXPECT_EQ(passed.find("Failures:"), std::string::npos);

  // One failed check is enough to turn the content's last column and the overall verdict to
  // failed, while the other three checks keep their ok.
  verification.Contents[1].Fail(kWalCheck, "1 WAL file(s) missing");
  EXPECT_FALSE(verification.Passed());
  EXPECT_EQ(verification.FailedContents(), "0");
  std::string failed = FormatVerification(verification);
  EXPECT_NE(failed.find("      0  | ok     | ok            | ok       | FAILED | FAILED\n"), std::string::npos)
      << failed;
  EXPECT_NE(failed.find("\nFailures:\n  content 0, wal: 1 WAL file(s) missing\n"), std::string::npos) << failed;

  nlohmann::json document = VerificationDocument(verification);
  EXPECT_EQ(document["version"], 1);
  EXPECT_EQ(document["restore_point"], "20240101-000000R");
  EXPECT_EQ(document["passed"], false);
  ASSERT_EQ(document["contents"].size(), 2u);
  // The stanza name is the prefix followed by the content number, so content -1 gives vtdb-seg-1,
  // with the minus sign kept.
  EXPECT_EQ(document["contents"][0]["stanza"], "vtdb-seg-1");
  EXPECT_EQ(document["contents"][0]["passed"], true);
  EXPECT_EQ(document["contents"][1]["checks"]["wal"]["passed"], false);
  EXPECT_EQ(document["contents"][1]["checks"]["wal"]["failures"][0], "1 WAL file(s) missing");
  // Checks that passed are listed too, so a reader of the document can tell a check that passed
  // from one that is not there.
  EXPECT_EQ(document["contents"][1]["checks"]["engine verify"]["passed"], true);
}

// The verdict and its time for a monitor: a failed content fails the whole.
TEST(VerificationReport, MetricsOfTheVerdict) {
  Verification verification = TwoContents();
  verification.Contents[1].Fail(kWalCheck, "1 WAL file(s) missing");

  // The time is passed in rather than read from the clock, which makes the text comparable as a
  // whole. The one failed content sets savr_verify_passed to 0, while the samples per content
  // still show -1 as 1 and 0 as 0.
  EXPECT_EQ(
      reporting::MetricsText(VerificationMetrics(verification, std::chrono::system_clock::from_time_t(1797472870))),
      "# HELP savr_verify_timestamp_seconds When the last verify reached its verdict, in seconds since the "
      "Unix epoch.\n# TYPE savr_verify_timestamp_seconds gauge\nsavr_verify_timestamp_seconds 1797472870\n"
      "# HELP savr_verify_passed 1 when the last verify found its restore point restorable on every content, "
      "else 0.\n# TYPE savr_verify_passed gauge\nsavr_verify_passed 0\n"
      "# HELP savr_verify_info The restore point the last verify checked and its backup, in its labels; "
      "always 1.\n# TYPE savr_verify_info gauge\n"
      "savr_verify_info{restore_point=\"20240101-000000R\",backup_label=\"20231231-000000F\"} 1\n"
      "# HELP savr_verify_content_passed 1 when the content passed every check of the last verify, else 0.\n"
      "# TYPE savr_verify_content_passed gauge\n"
      "savr_verify_content_passed{content=\"-1\"} 1\nsavr_verify_content_passed{content=\"0\"} 0\n");
}

// The whole command on a fake cluster: an incremental backup's restore
// point, the catalog listed once and reused for the chain, and each stanza's
// reads and engine verify in one call.
class VerifyRestorePointTest : public testing::EngineFixture {
 protected:
  // The incremental label begins with the label of the full backup it depends on, so a search for
  // kFull also finds kIncr; the tests therefore count commands by restore point name.
  static constexpr const char* kFull = "20231231-000000F";
  static constexpr const char* kIncr = "20231231-000000F_20240101-000000I";

  void SetUp() override {
    EngineFixture::SetUp();
    Sys().PathExists = [](const std::string&) { return true; };
    // The catalog lists each backup label as a line of its own and then the restore points below
    // it.
    executor_.On("repo-ls savr/restore-points",
                 testing::FakeExecutor::Success(Sprintf("%s\n%s/20231231-000100R\n%s\n%s/20240101-000100R\n"
                                                        "%s/20240101-000200R\n",
                                                        kFull, kFull, kIncr, kIncr, kIncr)));
    // Each record names its predecessor: 20240101-000200R leads to 20240101-000100R, and that to
    // 20231231-000100R, which ends the chain with an empty name.
    Record("20231231-000100R", kFull, "");
    Record("20240101-000100R", kIncr, "20231231-000100R");
    Record("20240101-000200R", kIncr, "20240101-000100R");
    for (int content : {-1, 0, 1, 2, 3}) Stanza(content, "status: ok\n", 0);
  }

  void Record(const std::string& name, const std::string& label, const std::string& previous) {
    RestorePointMetadataFile record{name, label, {}, previous};
    for (int content : {-1, 0, 1, 2, 3}) {
      record.Metadata[std::to_string(content)] = {"0/28000028", "0/280000A0", "00000001000000000000000A", 1};
    }
    executor_.On("repo-get savr/restore-points/" + label + "/" + name,
                 testing::FakeExecutor::Success(restore_point::MarshalRestorePointMetadataFile(record)));
  }

  // The stanza's call: its reads, then what its engine verify says.
  void Stanza(int content, const std::string& verify_output, int status,
              const std::string& listing =
                  "0000000100000000/00000001000000000000000A-aa.gz\n"
                  "0000000100000000/000000010000000000000009-bb.gz\n") {
    // The full backup starts at WAL file 07 and the incremental one at 09. The default listing
    // holds only 09 and 0A, which is enough for a restore point in 0A taken from the incremental
    // backup.
    std::string info = Sprintf(
        R"([{"name":"vtdb-seg%d","backup":[{"label":"%s","type":"full","archive":{"start":"000000010000000000000007"}},)"
        R"({"label":"%s","type":"incr","reference":["%s"],"archive":{"start":"000000010000000000000009"}}]}])",
        content, kFull, kIncr, kFull);
    std::string out = "=== engine configuration found ===\n" + info + "\n=== archive listing ===\n" + listing +
                      "=== next step ===\n" + verify_output;
    // The reads and the engine's verify share one command, and marker lines in its output separate
    // their parts. The last marker is put on the error stream as well, so that what verify prints
    // there can be told from what the reads printed.
    executor_.On(Sprintf("pgbackrest-seg%d.conf && echo", content),
                 status == 0 ? testing::FakeExecutor::Success(out, "=== next step ===\n")
                             : testing::FakeExecutor::Failure(status, out, "=== next step ===\n"));
  }
};

TEST_F(VerifyRestorePointTest, TheIncrementalBackupsChainAndTheEnginesVerdict) {
  // The exit status is 0 and only the text says error, so the engine's verdict has to be taken
  // from its output as well.
  Stanza(1, "stanza: vtdb-seg1\nstatus: error\n", 0);
  Result<Verification> verification = VerifyRestorePoint("20240101-000200R");
  ASSERT_TRUE(verification.ok()) << verification.error().Message();
  EXPECT_EQ(verification->BackupLabel, kIncr);
  EXPECT_EQ(verification->FailedContents(), "1");
  EXPECT_EQ(
      verification->Contents[2].Failures.at(kEngineCheck),
      std::vector<std::string>{"the engine's verify of stanza vtdb-seg1 failed: stanza: vtdb-seg1; status: error"});
  // The chain ends at the incremental backup's own restore point, without
  // reading it or listing the catalog again.
  std::vector<std::string> texts = executor_.Texts();
  auto count = [&](const std::string& text) {
    return std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(text) != t.npos; });
  };
  EXPECT_EQ(count("repo-ls savr/restore-points"), 1);
  // These are the records of 20240101-000200R and 20240101-000100R.
  EXPECT_EQ(count("repo-get"), 2);
  EXPECT_EQ(count("20231231-000100R"), 0);
  EXPECT_EQ(count(" verify --output=text"), 5);
  // One catalog listing, two records and five stanza calls make eight; an extra round trip to the
  // hosts would show up here.
  EXPECT_EQ(texts.size(), 8u);

  // A missing link of the chain fails every content; an unknown restore
  // point is an error told before any stanza is read.
  executor_.On("repo-get savr/restore-points/" + std::string(kIncr) + "/20240101-000100R",
               testing::FakeExecutor::Failure(1, "", "ERROR: [055]: unable to open missing file\n"));
  // The name latest resolves to the newest restore point in the catalog, 20240101-000200R, whose
  // predecessor can no longer be read.
  verification = VerifyRestorePoint("latest");
  ASSERT_TRUE(verification.ok()) << verification.error().Message();
  EXPECT_EQ(verification->RestorePoint, "20240101-000200R");
  EXPECT_EQ(verification->FailedContents(), "-1 0 1 2 3");
  const std::string gap = verification->Contents[0].Failures.at(kMetadataCheck).front();
  EXPECT_EQ(gap.rfind("a gap is found in the restore point chain", 0), 0u) << gap;
  EXPECT_NE(gap.find("Could not get metadata for restore point 20240101-000100R"), std::string::npos) << gap;
  size_t calls = executor_.Texts().size();
  EXPECT_EQ(VerifyRestorePoint("20240101-000300R").error().Message(), "restore point 20240101-000300R doesn't exist");
  // The one additional command is the catalog listing, which is enough to tell that the name is
  // unknown.
  EXPECT_EQ(executor_.Texts().size(), calls + 1);
}

// A time picks the restore point from the one catalog listing the checks
// read; a time before every restore point is told before any stanza is read.
TEST_F(VerifyRestorePointTest, ATimePicksTheRestorePointToVerify) {
  // The time lies one second before 20240101-000200R, so the choice falls on 20240101-000100R: a
  // restore point made after the requested time is not taken, however near it is.
  Result<Verification> verification = VerifyRestorePoint("", "2024-01-01 00:01:59");
  ASSERT_TRUE(verification.ok()) << verification.error().Message();
  EXPECT_EQ(verification->RestorePoint, "20240101-000100R");
  EXPECT_EQ(verification->BackupLabel, kIncr);
  EXPECT_EQ(CountLogEntries("INFO",
                            "Using restore point 20240101-000100R: the newest restore point made at or "
                            "before 2024-01-01 00:01:59 (the next one is 20240101-000200R)"),
            1);
  std::vector<std::string> texts = executor_.Texts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.find("repo-ls savr/restore-points") != t.npos; }),
            1);

  size_t calls = executor_.Texts().size();
  // The time is also accepted in the compact form of the restore point names, and the message
  // prints it back in the long form.
  EXPECT_EQ(VerifyRestorePoint("", "20231231-000059").error().Message(),
            "no restore point was made at or before 2023-12-31 00:00:59: the oldest restore point is "
            "20231231-000100R");
  EXPECT_EQ(executor_.Texts().size(), calls + 1);
}

// Contents 0 and 1 on timeline 2 since segment 0A: the history file of
// each is read from its stanza's archive in one round, only where the archive
// lists it; the other content fails without it.
TEST_F(VerifyRestorePointTest, TheHistoryOfATimelineAboveOneIsReadFromTheArchive) {
  RestorePointMetadataFile record{"20240101-000200R", kIncr, {}, "20240101-000100R"};
  for (int content : {-1, 0, 1, 2, 3}) {
    record.Metadata[std::to_string(content)] = {
        "0/28000028", "0/280000A0",
        content == 0 || content == 1 ? "00000002000000000000000A" : "00000001000000000000000A",
        content == 0 || content == 1 ? 2u : 1u};
  }
  executor_.On("repo-get savr/restore-points/" + std::string(kIncr) + "/20240101-000200R",
               testing::FakeExecutor::Success(restore_point::MarshalRestorePointMetadataFile(record)));
  // The archive holds 0A on timeline 2 and 09 on timeline 1, which is complete only if the switch
  // comes between the two files.
  const std::string timeline2 =
      "0000000200000000/00000002000000000000000A-aa.gz\n"
      "0000000100000000/000000010000000000000009-bb.gz\n";
  Stanza(0, "status: ok\n", 0, "00000002.history\n" + timeline2);
  Stanza(1, "status: ok\n", 0, timeline2);
  // 0x28000000 is the very start of segment 0A, so 09 is expected from timeline 1 and 0A from
  // timeline 2, as listed; content 0 passes.
  executor_.On("repo-get archive/vtdb-seg0/12-1/00000002.history",
               testing::FakeExecutor::Success("1\t0/28000000\tno recovery target specified\n"));

  Result<Verification> verification = VerifyRestorePoint("20240101-000200R");
  ASSERT_TRUE(verification.ok()) << verification.error().Message();
  EXPECT_EQ(verification->FailedContents(), "1");
  EXPECT_EQ(verification->Contents[2].Failures.at(kWalCheck),
            std::vector<std::string>{"the history file 00000002.history of timeline 2, which the restore follows, is "
                                     "missing from the archive"});
  std::vector<std::string> texts = executor_.Texts();
  // Only content 0 lists its history file. Content 1 is not asked for one, since that read would
  // fail and end the whole command instead of failing a single content.
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.find("repo-get archive/") != t.npos; }),
            1);

  // A history the archive lists but the engine cannot read is an error.
  executor_.On("repo-get archive/vtdb-seg0/12-1/00000002.history",
               testing::FakeExecutor::Failure(1, "", "ERROR: [039]: unable to read\n"));
  // Here the whole call returns an error instead of a verdict: the file exists, so its unreadable
  // text says nothing about whether the content could be restored.
  EXPECT_EQ(VerifyRestorePoint("20240101-000200R").error().Message(),
            "unable to read the timeline history from the archive: content 0: exit status 1: ERROR: [039]: unable to "
            "read");
}

}  // namespace
}  // namespace savr::verify
