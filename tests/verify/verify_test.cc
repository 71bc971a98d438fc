#include "verify/verify.h"

#include <gtest/gtest.h>

namespace savr::verify {
namespace {

using restore_point::RestorePointMetadata;
using restore_point::RestorePointMetadataFile;
using segment_repo::Backup;
using segment_repo::Info;

TEST(CheckWalSequence, GapsTimelinesAndBounds) {
  const std::vector<std::string> tl1 = {"00000001000000000000000A", "000000010000000000000009",
                                        "000000010000000000000008", "000000010000000000000007"};
  struct Case {
    const char* what;
    std::vector<std::string> archived;
    std::string first, last;
    std::string failure;  // empty: passes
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
       "000000020000000000000008"},
      {"a timeline switch after the backup",
       {"000000010000000000000007", "000000020000000000000008"},
       "000000010000000000000007",
       "000000020000000000000008",
       ""},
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
    std::vector<std::string> failures = CheckWalSequence(c.archived, c.first, c.last);
    if (c.failure.empty()) {
      EXPECT_TRUE(failures.empty()) << c.what << ": " << (failures.empty() ? "" : failures.front());
    } else {
      ASSERT_EQ(failures.size(), 1u) << c.what;
      EXPECT_EQ(failures.front(), c.failure) << c.what;
    }
  }
}

RestorePointMetadataFile Record() {
  RestorePointMetadataFile record;
  record.RestorePointName = "20240101-000000R";
  record.BackupLabel = "20231231-000000F";
  record.Metadata["-1"] = {"0/8000028", "0/80000A0", "000000010000000000000002", 1};
  record.Metadata["0"] = {"0/8000028", "0/80000A0", "000000010000000000000002", 2};
  record.Metadata["1"] = {"bogus", "0/80000A0", "000000010000000000000002", 1};
  record.Metadata["2"] = {"0/8000028", "0/80000A0", "0000000100000000000002", 1};
  return record;
}

TEST(CheckMetadataEntry, EveryContentNeedsACompleteEntry) {
  RestorePointMetadataFile record = Record();
  EXPECT_TRUE(CheckMetadataEntry(record, -1).empty());
  EXPECT_EQ(CheckMetadataEntry(record, 0),
            std::vector<std::string>{"the metadata's timeline 2 is not that of its WAL file 000000010000000000000002"});
  ASSERT_EQ(CheckMetadataEntry(record, 1).size(), 1u);
  EXPECT_EQ(CheckMetadataEntry(record, 1).front().rfind("the metadata's restore LSN \"bogus\" is invalid: ", 0), 0u);
  ASSERT_EQ(CheckMetadataEntry(record, 2).size(), 1u);
  EXPECT_EQ(CheckMetadataEntry(record, 2).front().rfind("the metadata's WAL file name \"0000000100000000000002\"", 0),
            0u);
  EXPECT_EQ(CheckMetadataEntry(record, 3),
            std::vector<std::string>{"the metadata of restore point 20240101-000000R has no entry for content 3"});
}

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
  stanza.Backups[0].Error = true;
  EXPECT_EQ(CheckBackupInStanza(stanza, incremental.Label),
            (std::vector<std::string>{
                "the engine reports an error in backup 20231231-000000F_20240101-000000I of stanza vtdb-seg1",
                "backup 20231231-000000F, which backup 20231231-000000F_20240101-000000I depends on, is not in "
                "stanza vtdb-seg1"}));
}

Verification TwoContents() {
  Verification verification{"20240101-000000R", "20231231-000000F", {}};
  for (int content : {-1, 0}) {
    ContentVerification entry{content, {}};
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
  EXPECT_NE(passed.find("     -1  | ok     | ok            | ok       | ok     | passed\n"), std::string::npos) << passed;
  EXPECT_EQ(passed.find("Failures:"), std::string::npos);

  verification.Contents[1].Fail(kWalCheck, "1 WAL file(s) missing");
  EXPECT_FALSE(verification.Passed());
  EXPECT_EQ(verification.FailedContents(), "0");
  std::string failed = FormatVerification(verification);
  EXPECT_NE(failed.find("      0  | ok     | ok            | ok       | FAILED | FAILED\n"), std::string::npos) << failed;
  EXPECT_NE(failed.find("\nFailures:\n  content 0, wal: 1 WAL file(s) missing\n"), std::string::npos) << failed;

  nlohmann::json document = VerificationDocument(verification);
  EXPECT_EQ(document["version"], 1);
  EXPECT_EQ(document["restore_point"], "20240101-000000R");
  EXPECT_EQ(document["passed"], false);
  ASSERT_EQ(document["contents"].size(), 2u);
  EXPECT_EQ(document["contents"][0]["stanza"], "vtdb-seg-1");
  EXPECT_EQ(document["contents"][0]["passed"], true);
  EXPECT_EQ(document["contents"][1]["checks"]["wal"]["passed"], false);
  EXPECT_EQ(document["contents"][1]["checks"]["wal"]["failures"][0], "1 WAL file(s) missing");
  EXPECT_EQ(document["contents"][1]["checks"]["engine verify"]["passed"], true);
}

}  // namespace
}  // namespace savr::verify
