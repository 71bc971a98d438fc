/*
 * Checks how a YAML document becomes an Options record and what the caller is told when it does
 * not fit. The tests hand literal text to ParseOptions and look either at single fields of the
 * result or at parts of the error message; the last one goes through ReadOptionsFile. Integer
 * fields without a value stay 0 and text fields stay empty.
 */
#include "configure/options.h"

#include <gtest/gtest.h>

namespace savr {
namespace {

TEST(ParseOptions, ReadsEveryKindOfFieldAndIgnoresUnknownKeys) {
  // The quoted "3" of compress-level still has to give the integer 3, and not-a-key holds a list
  // to show that an unknown key is skipped even when its value is not a scalar.
  Result<Options> options = ParseOptions(R"(
type: s3
path: /backups
process-max: 4
db-timeout: 600
compress-level: "3"
storage_port: 9000
storage_verify_tls: n
s3_key_secret: "se:cr=et'"
repo-cipher-type: aes-256-cbc
repo-cipher-pass: "pa ss=#word"
archive-async: y
not-a-key: [1, 2]
)");
  ASSERT_TRUE(options.ok()) << options.error().Message();
  EXPECT_EQ(options->Type, "s3");
  EXPECT_EQ(options->Path, "/backups");
  EXPECT_EQ(options->ProcessMax, 4);
  EXPECT_EQ(options->DBTimeout, "600");  // an integer in a text field keeps its text
  EXPECT_EQ(options->CompressLevel, 3);
  EXPECT_EQ(options->StoragePort, 9000);
  EXPECT_EQ(options->StorageVerifyTLS, "n");
  EXPECT_EQ(options->ArchiveAsync, "y");  // not turned into a boolean
  EXPECT_EQ(options->S3KeySecret, "se:cr=et'");
  EXPECT_EQ(options->CipherType, "aes-256-cbc");
  EXPECT_EQ(options->CipherPass, "pa ss=#word");
  EXPECT_EQ(options->NetworkCompressLevel, 0);
  EXPECT_EQ(options->BufferSize, "");
}

TEST(ParseOptions, EmptyDocumentAndNullValuesLeaveFieldsEmpty) {
  // No text at all, a lone comment and keys with null values must parse as an empty record. The
  // "not a mapping" error is for a document with other content, such as a list.
  for (const char* text : {"", "# nothing\n", "type:\nprocess-max:\n"}) {
    Result<Options> options = ParseOptions(text);
    ASSERT_TRUE(options.ok()) << text;
    EXPECT_EQ(options->Type, "");
    EXPECT_EQ(options->ProcessMax, 0);
  }
}

// The marker hidden-value is text from the document. An error message that repeated it could just
// as well print a passphrase or an S3 secret.
TEST(ParseOptions, RejectsValuesThatDoNotFitTheRecordWithoutQuotingThem) {
  struct Case {
    const char* text;
    const char* message_part;
  };
  // In these literals "\\n" reaches YAML as an escape, which its double quotes decode to a real
  // line break, so the check must look at the decoded value and not at the source text.
  const Case cases[] = {
      {"type: posix\nprocess-max: hidden-value\n", "\"process-max\" is not an integer"},
      {"type: posix\nstorage_port: [hidden-value]\n", "\"storage_port\" is not an integer"},
      {"type: s3\ns3_key_secret: [hidden-value]\n", "\"s3_key_secret\" is not a text"},
      {"- hidden-value\n", "not a mapping"},
      {"type: [hidden-value\n", "yaml: line"},
      // A value with a line break would add lines of its own to every engine
      // configuration file.
      {"type: posix\npath: \"/r\\n[hidden-value]\\nrepo1-path=/elsewhere\"\n",
       "yaml: line 2: the value of \"path\" contains a line break or another control character"},
      {"type: s3\ns3_key_secret: |\n  hidden-value\n  more\n", "the value of \"s3_key_secret\" contains a line break"},
      {"type: s3\ns3_key_secret: \"hidden-value\\r\"\n", "the value of \"s3_key_secret\" contains a line break"},
      {"type: posix\nrepo-cipher-pass: [hidden-value]\n", "\"repo-cipher-pass\" is not a text"},
      {"type: posix\nrepo-cipher-pass: \"hidden-value\\nrepo1-cipher-type=none\"\n",
       "the value of \"repo-cipher-pass\" contains a line break"},
      {"type: posix\nspool-path: \"hidden\\0value\"\n", "the value of \"spool-path\" contains a line break"},
      // Only one of two equal keys would be read.
      {"type: s3\ns3_key_secret: hidden-value\npath: /r\ns3_key_secret: hidden-value2\n",
       "yaml: line 4: mapping key \"s3_key_secret\" already defined at line 2"},
      {"type: posix\nnot-a-key: 1\nnot-a-key: hidden-value\n", "mapping key \"not-a-key\" already defined"},
  };
  for (const Case& c : cases) {
    Result<Options> options = ParseOptions(c.text);
    ASSERT_FALSE(options.ok()) << c.text;
    EXPECT_NE(options.error().Message().find(c.message_part), std::string::npos) << options.error().Message();
    EXPECT_EQ(options.error().Message().find("hidden-value"), std::string::npos) << options.error().Message();
  }
}

TEST(ReadOptionsFile, MissingFileIsAnError) {
  Result<Options> options = ReadOptionsFile("/nonexistent/savr-config.yml");
  ASSERT_FALSE(options.ok());
  EXPECT_NE(options.error().Message().find("/nonexistent/savr-config.yml"), std::string::npos);
}

}  // namespace
}  // namespace savr
