/*
 * Checks the parsing, ordering and arithmetic of WAL file names and LSNs, and the collection of
 * the last checkpoint's file from each instance. A name is 24 hex digits, eight each for timeline,
 * log and segment; a log holds 64 segments of 64 MiB, so segments run from 00 to 3F. The name and
 * LSN tests call plain conversions, while the last test answers pg_controldata commands through
 * the fixture's executor_.
 */
#include "catalog/wal_file.h"

#include <gtest/gtest.h>

#include "engine/engine_fixture.h"

namespace savr::wal_file {
namespace {

TEST(WalFileName, ParsesEitherCaseAndRoundTrips) {
  for (const std::string text : {"000000010000000A0000003F", "000000010000000a0000003f"}) {
    Result<Name> name = ConvertStringToWALFileName(text);
    ASSERT_TRUE(name.ok()) << text;
    // 0000000A is 10 and 0000003F is 63. Output is upper case, so lower-case input does not come
    // back letter for letter.
    EXPECT_EQ(*name, (Name{1, 10, 63}));
    EXPECT_EQ(name->ToString(), "000000010000000A0000003F");
  }
}

TEST(WalFileName, RejectsMalformedNames) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"00000001000000010000003",
       "unable to convert string to WAL segment file: string contains 23 characters, expected 24"},
      {"00000001000000010000003F0",
       "unable to convert string to WAL segment file: string contains 25 characters, expected 24"},
      {"", "unable to convert string to WAL segment file: string contains 0 characters, expected 24"},
  };
  for (const Case& c : cases) {
    Result<Name> name = ConvertStringToWALFileName(c.text);
    ASSERT_FALSE(name.ok()) << c.text;
    EXPECT_EQ(name.error().Message(), c.message);
  }
  // These have 24 characters and get past the length check. The blank and the minus sign open the
  // second group of eight, where a C conversion such as strtoul would accept them, so the digits
  // themselves have to be checked.
  for (const std::string text : {"0000000100000001000000G0", "00000001 0000001000000F0", "00000001-0000001000000F0"}) {
    Result<Name> name = ConvertStringToWALFileName(text);
    ASSERT_FALSE(name.ok()) << text;
    EXPECT_EQ(name.error().Message().rfind("unable to convert string to WAL segment file: ", 0), 0u) << text;
  }
}

TEST(WalFileName, OrdersByTimelineThenPosition) {
  // The timeline outweighs the position, and the log outweighs the segment; equal names also give
  // true.
  EXPECT_TRUE((Name{2, 0, 0}).AtOrAfter(Name{1, 9, 9}));
  EXPECT_FALSE((Name{1, 9, 9}).AtOrAfter(Name{2, 0, 0}));
  EXPECT_TRUE((Name{1, 2, 0}).AtOrAfter(Name{1, 1, 63}));
  EXPECT_TRUE((Name{1, 1, 5}).AtOrAfter(Name{1, 1, 5}));
  EXPECT_FALSE((Name{1, 1, 4}).AtOrAfter(Name{1, 1, 5}));
}

TEST(Lsn, ConvertsAndRejects) {
  Result<uint64_t> value = ConvertLSNStringToUInt64(" 2A/5C000028\n");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 0x2A5C000028ull);

  struct Case {
    std::string lsn;
    std::string prefix;
  };
  // Both halves must be present, be hexadecimal and fit 32 bits; 123456789 has nine digits and
  // does not.
  const Case cases[] = {
      {"  ", "unable to convert LSN to uint64: lsn string is empty"},
      {"2A5C000028", "could not convert LSN string 2A5C000028 to uint64"},
      {"2A/", "unable to convert LSN to uint64: "},
      {"/5C", "unable to convert LSN to uint64: "},
      {"2X/5C", "unable to convert LSN to uint64: "},
      {"1/123456789", "unable to convert LSN to uint64: "},
  };
  for (const Case& c : cases) {
    Result<uint64_t> result = ConvertLSNStringToUInt64(c.lsn);
    ASSERT_FALSE(result.ok()) << c.lsn;
    EXPECT_EQ(result.error().Message().rfind(c.prefix, 0), 0u) << result.error().Message();
  }
}

TEST(Lsn, NamesTheFileOfTheByteBefore) {
  struct Case {
    std::string lsn;
    uint32_t timeline;
    std::string name;
  };
  // An LSN on a boundary belongs to the file that ends there. 0/4000000 is exactly 64 MiB, so the
  // byte before it is in segment 0; one byte further gives segment 1. 1/0 steps back to log 0,
  // segment 3F. For 2A/5C000028, 5C000027 divided by 4000000 is 17, all in hex.
  const Case cases[] = {
      {"0/4000000", 1, "000000010000000000000000"},
      {"0/4000001", 1, "000000010000000000000001"},
      {"1/0", 3, "00000003000000000000003F"},
      {"2A/5C000028", 2, "000000020000002A00000017"},
  };
  for (const Case& c : cases) {
    Result<std::string> name = ComputeWalFileNameFromLsnAndTli(c.lsn, c.timeline);
    ASSERT_TRUE(name.ok()) << c.lsn;
    EXPECT_EQ(*name, c.name) << c.lsn;
  }
  // Position 0 has no byte before it, and an unsigned subtraction would wrap to the largest value.
  EXPECT_FALSE(ComputeWalFileNameFromLsnAndTli("0/0", 1).ok());
  EXPECT_EQ(ComputeWalFileNameFromLsnAndTli("nonsense", 1).error().Message(),
            "could not convert LSN string nonsense to uint64");
}

TEST(WalFilesDiff, CountsFilesAcrossLogNumbers) {
  struct Case {
    std::string first;
    std::string second;
    uint32_t diff;
  };
  // Files are numbered log * 64 + segment: 2 * 64 + 1 = 129 less 1 * 64 + 63 = 127 gives 2.
  const Case cases[] = {
      {"000000010000000200000001", "00000001000000010000003F", 2},
      {"000000010000000100000005", "000000010000000100000005", 0},
      {"000000030000000100000005", "000000010000000100000001", 4},  // a later timeline does not count
  };
  for (const Case& c : cases) {
    Result<uint32_t> diff = CalculateWalFilesDiff(c.first, c.second);
    ASSERT_TRUE(diff.ok()) << c.first;
    EXPECT_EQ(*diff, c.diff) << c.first;
  }
  EXPECT_EQ(CalculateWalFilesDiff("000000010000000200000001", "000000020000000100000001").error().Message(),
            "the first argument has earlier timeline than the second");
  // 127 less 129 does not fit the unsigned result, so the wrong order is an error and not a
  // wrapped count.
  EXPECT_EQ(CalculateWalFilesDiff("00000001000000010000003F", "000000010000000200000001").error().Message(),
            "the first wal file number is less then the second wal file number");
  EXPECT_EQ(CalculateWalFilesDiff("short", "000000010000000200000001").error().Message(),
            "unable to convert string to WAL segment file: string contains 5 characters, expected 24");
}

using savr::testing::FakeExecutor;

class CheckpointTest : public savr::testing::EngineFixture {};

TEST_F(CheckpointTest, RedoWalFilePerInstance) {
  executor_.On("pg_controldata", FakeExecutor::Success("000000010000000000000004\n"));
  executor_.On("pg_controldata /data/primary/vtseg2 ", FakeExecutor::Success(" 000000020000000100000007\n"));
  Result<std::map<int, std::string>> files = GetLastCheckpointWALFilesFromSegments();
  ASSERT_TRUE(files.ok()) << files.error().Message();
  EXPECT_EQ(files->at(-1), "000000010000000000000004");
  EXPECT_EQ(files->at(2), "000000020000000100000007");
  EXPECT_EQ(files->size(), 5u);
  // Without pipefail the pipeline would take awk's status and hide a failed pg_controldata. The
  // label "Latest checkpoint's REDO WAL file:" is five words, so the file name is the sixth field.
  EXPECT_EQ(executor_.Texts().front(),
            "set -o pipefail; source /opt/vt/vantari_path.sh && pg_controldata /data/coordinator/vtseg-1 | "
            "grep \"Latest checkpoint's REDO WAL file\" | awk '{ print $6 }'");

  executor_.On("pg_controldata /data/primary/vtseg3 ", FakeExecutor::Failure(1, "", "could not open file"));
  Result<std::map<int, std::string>> failed = GetLastCheckpointWALFilesFromSegments();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(
      failed.error().Message().rfind(
          "Error occurred while running command \"pg_controldata\" on the cluster: Could not run pg_controldata\n", 0),
      0u);
  EXPECT_NE(failed.error().Message().find("contentId: 3"), std::string::npos);
}

}  // namespace
}  // namespace savr::wal_file
