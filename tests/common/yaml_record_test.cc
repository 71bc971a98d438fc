/*
 * Checks the YAML records in both directions: the writer's exact text for its kinds of field, and
 * the readers, which load a document and take lists from it or refuse it with a message naming the
 * line and the key.
 */
#include "common/yaml_record.h"

#include <gtest/gtest.h>

namespace savr {
namespace {

TEST(YamlRecordWriter, WritesFieldsInOrderQuotingWhatWouldNotReadAsText) {
  YamlRecordWriter out;
  out.Text("plain", "a b");
  // Unquoted, 1e5 could be read back as a number and "true" below as a boolean, so the writer
  // quotes them by itself; "a b" needs no quotes.
  out.Text("number_like", "1e5");
  out.Text("empty", "");
  out.QuotedText("time", "2024-01-31 10:20:00");
  out.Int("port", 6000);
  out.TextList("none", {});
  out.TextList("hosts", {"sdw1", "true"});
  out.IntList("contents", {-1, 3});
  out.RecordList("items", std::vector<int>{7}, [](YamlRecordWriter& item, int value) { item.Int("n", value); });
  EXPECT_EQ(out.Document(),
            "plain: a b\nnumber_like: \"1e5\"\nempty: \"\"\ntime: \"2024-01-31 10:20:00\"\nport: 6000\nnone: []\n"
            "hosts:\n  - sdw1\n  - \"true\"\ncontents: [-1, 3]\nitems:\n  - n: 7\n");
}

TEST(YamlRecordReader, ListsReadBackAndRefuseOtherShapes) {
  Result<YAML::Node> root = LoadYamlMapping("contents: [-1, 3]\nitems:\n  - n: 7\nwrong: [x]\nscalar: 1\n");
  ASSERT_TRUE(root.ok()) << root.error().Message();
  std::vector<int> contents;
  ASSERT_FALSE(ReadYamlIntList(*root, "contents", contents));
  EXPECT_EQ(contents, (std::vector<int>{-1, 3}));
  std::vector<YAML::Node> items;
  ASSERT_FALSE(ReadYamlMappingList(*root, "items", items));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(ReadYamlIntList(*root, "wrong", contents).Message(),
            "yaml: line 4: the value of \"wrong\" is not a list of integers");
  EXPECT_EQ(ReadYamlMappingList(*root, "scalar", items).Message(),
            "yaml: line 5: the value of \"scalar\" is not a list of mappings");
  // Being a list is not enough: the elements must be mappings, and these are integers.
  EXPECT_FALSE(ReadYamlMappingList(*root, "contents", items).ok());
  EXPECT_EQ(contents, (std::vector<int>{-1, 3})) << "a refused value leaves the field alone";
}

TEST(YamlRecordReader, OnlyAUsersDocumentMayBeEmpty) {
  // The same empty text is a mapping without entries here and an error for a state record below.
  ASSERT_TRUE(LoadYamlMapping("").ok());
  EXPECT_EQ(LoadYamlMapping("# nothing\n")->size(), 0u);
  EXPECT_EQ(LoadYamlStateRecord("").error().Message(), "yaml: the document is empty");
  EXPECT_TRUE(LoadYamlStateRecord("pid: 1\n").ok());
}

}  // namespace
}  // namespace savr
