/*
 * Checks the JSON form of restore point metadata files in both directions: the exact text written,
 * and what the reader accepts, ignores or refuses. Most tests fill a RestorePointMetadataFile in
 * memory, marshal it, and then search the text or read it back and compare. The malformed cases go
 * to the reader alone. The last test derives the timeline of each content from the same structure.
 */
#include "restore_point/metadata_file.h"

#include <gtest/gtest.h>

namespace savr::restore_point {
namespace {

// Entry(3) gives "0/3000028", "0/30000A0" and a WAL file name ending in 3, on timeline 1. The
// remainder keeps the last part to one digit, so the name stays 24 digits long: Entry(12) ends in
// 2.
RestorePointMetadata Entry(int n) {
  return {"0/" + std::to_string(n) + "000028", "0/" + std::to_string(n) + "0000A0",
          "00000001000000000000000" + std::to_string(n % 10), 1};
}

// The whole text is compared, so indentation by four spaces, member order and the lack of a final
// line break are all fixed by this test.
TEST(MetadataFileTest, LayoutIsExact) {
  RestorePointMetadataFile file{"20240101-120000R_nightly",
                                "20240101-110000F",
                                {{"-1", {"0/5C000028", "0/5C0000A0", "000000010000000000000001", 1}},
                                 {"0", {"2A/5C000028", "2A/5C0000A0", "00000003000000A000000017", 3}}},
                                ""};
  EXPECT_EQ(MarshalRestorePointMetadataFile(file),
            "{\n"
            "    \"RestorePointName\": \"20240101-120000R_nightly\",\n"
            "    \"BackupLabel\": \"20240101-110000F\",\n"
            "    \"RestorePointMetadata\": {\n"
            "        \"-1\": {\n"
            "            \"RestoreLSN\": \"0/5C000028\",\n"
            "            \"SwitchWAL\": \"0/5C0000A0\",\n"
            "            \"WALFilename\": \"000000010000000000000001\",\n"
            "            \"TimelineID\": 1\n"
            "        },\n"
            "        \"0\": {\n"
            "            \"RestoreLSN\": \"2A/5C000028\",\n"
            "            \"SwitchWAL\": \"2A/5C0000A0\",\n"
            "            \"WALFilename\": \"00000003000000A000000017\",\n"
            "            \"TimelineID\": 3\n"
            "        }\n"
            "    },\n"
            "    \"PreviousRestorePoint\": \"\"\n"
            "}");
}

// Content IDs are text keys, so "10" and "11" come before "2". A numeric order would change the
// file.
TEST(MetadataFileTest, ContentKeysAreSortedAsText) {
  RestorePointMetadataFile file{"n", "l", {}, "p"};
  for (int content = -1; content <= 11; ++content) file.Metadata[std::to_string(content)] = Entry(content + 1);
  std::string text = MarshalRestorePointMetadataFile(file);
  std::vector<std::string> order;
  // Content keys are the lines indented by exactly eight spaces; top-level members have four and
  // the members of an entry twelve, so neither matches. The pattern is ten characters long (line
  // break, eight spaces, quote), hence the key starts at pos + 10. Stepping pos by one moves past
  // the match just found.
  for (size_t pos = 0; (pos = text.find("\n        \"", pos)) != std::string::npos; ++pos) {
    size_t begin = pos + 10;
    order.push_back(text.substr(begin, text.find('"', begin) - begin));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"-1", "0", "1", "10", "11", "2", "3", "4", "5", "6", "7", "8", "9"}));
}

TEST(MetadataFileTest, StringsAreEscaped) {
  struct Case {
    std::string value;
    std::string written;
  } cases[] = {
      {"20240101-120000R_it's a \"test\"", R"("20240101-120000R_it's a \"test\"")"},
      {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")"},
      {"back\\slash", R"("back\\slash")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {std::string("bell\x07") + "\x1f", R"("bell\u0007\u001f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"line\xe2\x80\xa8par\xe2\x80\xa9", R"("line\u2028par\u2029")"},
  };
  for (const Case& c : cases) {
    RestorePointMetadataFile file{c.value, "", {}, ""};
    std::string text = MarshalRestorePointMetadataFile(file);
    // The comma and line break after the value make sure that nothing follows the expected text
    // inside the string.
    EXPECT_NE(text.find("\"RestorePointName\": " + c.written + ",\n"), std::string::npos) << text;
    Result<RestorePointMetadataFile> back = UnmarshalRestorePointMetadataFile(text);
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_EQ(back->RestorePointName, c.value);
  }
}

TEST(MetadataFileTest, EmptyTableIsAnEmptyObject) {
  std::string text = MarshalRestorePointMetadataFile({"n", "l", {}, ""});
  // An empty table stays on one line instead of being split between its braces.
  EXPECT_NE(text.find("\"RestorePointMetadata\": {},\n"), std::string::npos) << text;
}

TEST(MetadataFileTest, ReadsBackWhatItWritesAndIgnoresUnknownMembers) {
  RestorePointMetadataFile file{"20240101-120000R", "20240101-110000F_20240101-113000I", {}, "20231231-120000R"};
  for (int content = -1; content <= 3; ++content) file.Metadata[std::to_string(content)] = Entry(content + 2);
  Result<RestorePointMetadataFile> back = UnmarshalRestorePointMetadataFile(MarshalRestorePointMetadataFile(file));
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(*back, file);

  // Unknown members are skipped at the top level and inside an entry, and members that are absent
  // keep empty values. The timeline 4294967295 is the largest that fits in 32 unsigned bits.
  Result<RestorePointMetadataFile> extra = UnmarshalRestorePointMetadataFile(
      R"({"Extra": [1, 2], "RestorePointName": "x", "RestorePointMetadata": {"5": {"TimelineID": 4294967295, "Other": true}}})");
  ASSERT_TRUE(extra.ok()) << extra.error().Message();
  EXPECT_EQ(extra->RestorePointName, "x");
  EXPECT_EQ(extra->Metadata.at("5").TimelineID, 4294967295u);
  EXPECT_EQ(extra->PreviousRestorePoint, "");
}

// Covers text that is not a JSON object, members of the wrong type at each level, and timelines
// that are negative, fractional or one above the 32-bit limit (4294967296).
TEST(MetadataFileTest, MalformedFilesFail) {
  for (const char* text :
       {"", "not json", "[]", R"({"RestorePointName": 5})", R"({"RestorePointMetadata": {"0": {"TimelineID": -1}}})",
        R"({"RestorePointMetadata": {"0": {"TimelineID": 1.5}}})",
        R"({"RestorePointMetadata": {"0": {"TimelineID": 4294967296}}})", R"({"RestorePointMetadata": {"0": "x"}})",
        R"({"RestorePointMetadata": []})"}) {
    EXPECT_FALSE(UnmarshalRestorePointMetadataFile(text).ok()) << text;
  }
}

// The timeline is taken from the TimelineID member and written as decimal text, 12 as "12"; the
// empty WAL file names here show that it is not derived from them.
TEST(MetadataFileTest, TimelinePerContent) {
  RestorePointMetadataFile file{"n", "l", {{"-1", {"", "", "", 1}}, {"0", {"", "", "", 12}}}, ""};
  EXPECT_EQ(GetSegmentTimelineIdMap(file), (std::map<std::string, std::string>{{"-1", "1"}, {"0", "12"}}));
}

}  // namespace
}  // namespace savr::restore_point
