/*
 * Checks the engine configuration section built for one instance from an Options record, and the
 * choice of the database user written into it. Most tests fill an Options, call
 * ConstructPgbackrestConfigForSegment with a content id and compare the rendered text or the key
 * list, because the order of the lines is part of what is checked. Failures are compared by
 * message, including the prefixes added on the way up. One test calls AddOptions directly to see
 * what it wrote before it failed.
 */
#include "configure/pgbackrest_config.h"

#include <gtest/gtest.h>

#include "common/system.h"
#include "support/temp_home.h"

namespace savr {
namespace {

class PgbackrestConfigTest : public ::testing::Test {
 protected:
  // The log, state and lock paths in the expected texts are derived from this value, for example
  // /opt/savr/logs.
  void SetUp() override { home_.Env["SAVR_HOME"] = "/opt/savr"; }

  // A failure is recorded with EXPECT and answered with an empty text, since the ASSERT macros
  // cannot be used in a function that returns a value.
  static std::string Render(int content, const Options& options) {
    Result<IniSection> section = ConstructPgbackrestConfigForSegment(content, "vtadmin", options);
    EXPECT_TRUE(section.ok()) << section.error().Message();
    return section.ok() ? section->Render() : "";
  }

 private:
  testing::TempHome home_;
};

// Compares the complete text, so an extra line fails as well as a missing one. Content -1 is
// appended as it stands, which gives the stanza vtdb-seg-1 and turns /data/repo into
// /data/repo/vtseg-1. DBTimeout is left empty and yields the default 360000.
TEST_F(PgbackrestConfigTest, PosixFileHasFixedKeysThenOptionsInFileOrder) {
  Options o;
  o.Type = "posix";
  o.Path = "/data/repo";
  o.ProcessMax = 4;
  o.BufferSize = "2MiB";
  o.ArchiveAsync = "y";
  o.SpoolPath = "/spool";
  o.FullRetention = "2";
  // Zero means not set for the integer options: neither a storage port nor a compress-level line
  // may appear, while the 3 given to NetworkCompressLevel below is written.
  o.StoragePort = 0;
  o.CompressLevel = 0;
  o.NetworkCompressLevel = 3;
  o.StorageUploadChunkSize = "5MiB";  // object stores only
  o.S3Bucket = "ignored-for-posix";
  EXPECT_EQ(Render(-1, o),
            "[vtdb-seg-1]\n"
            "pg1-socket-path=/tmp\n"
            "pg1-user=vtadmin\n"
            "log-path=/opt/savr/logs\n"
            "savr-state-path=/opt/savr/state\n"
            "lock-path=/opt/savr/locks\n"
            "db-timeout=360000\n"
            "repo1-type=posix\n"
            "repo1-path=/data/repo/vtseg-1\n"
            "archive-async=y\n"
            "spool-path=/spool\n"
            "repo1-retention-full=2\n"
            "process-max=4\n"
            "buffer-size=2MiB\n"
            "compress-level-network=3\n");
}

TEST_F(PgbackrestConfigTest, EachRepositoryTypeWritesItsKeysInOrder) {
  Options s3;
  s3.Type = "s3";
  s3.Path = "/r";
  // A timeout from the options replaces the default: this section has db-timeout=600.
  s3.DBTimeout = "600";
  s3.StorageUploadChunkSize = "5MiB";
  s3.StoragePort = 9000;
  s3.S3Region = "eu";
  s3.S3Endpoint = "e";
  s3.S3Bucket = "b";
  s3.S3Key = "k";
  s3.S3KeySecret = "s";
  EXPECT_EQ(Render(2, s3),
            "[vtdb-seg2]\npg1-socket-path=/tmp\npg1-user=vtadmin\nlog-path=/opt/savr/logs\n"
            "savr-state-path=/opt/savr/state\nlock-path=/opt/savr/locks\ndb-timeout=600\nrepo1-type=s3\nrepo1-path=/r/"
            "vtseg2\n"
            "repo1-storage-port=9000\nrepo1-storage-upload-chunk-size=5MiB\nio-timeout=15\n"
            "repo1-s3-region=eu\nrepo1-s3-endpoint=e\nrepo1-s3-bucket=b\nrepo1-s3-key=k\nrepo1-s3-key-secret=s\n");

  // Reduces a section to the keys that belong to its repository type, in the order they were
  // added. General keys such as buffer-size lack the repo1- prefix and drop out, as do repo1-type
  // and repo1-path, which the types have in common.
  auto type_keys = [](const Options& o) {
    Result<IniSection> section = ConstructPgbackrestConfigForSegment(0, "u", o);
    EXPECT_TRUE(section.ok()) << section.error().Message();
    std::string keys;
    // Keys is walked as a sequence, not looked up by name, so two keys in the wrong order make the
    // comparison fail.
    for (const auto& [key, value] : section->Keys) {
      if (key.rfind("repo1-", 0) == 0 && key != "repo1-type" && key != "repo1-path") keys += key + "=" + value + " ";
    }
    return keys;
  };
  Options gcs;
  gcs.Type = "gcs";
  gcs.Path = "/r";
  gcs.GCSBucket = "b";
  gcs.GCSKey = "relative/key.json";  // no absolute-path rule
  gcs.GCSEndpoint = "e";
  gcs.GCSKeyType = "service";
  EXPECT_EQ(type_keys(gcs),
            "repo1-gcs-bucket=b repo1-gcs-key=relative/key.json repo1-gcs-key-type=service repo1-gcs-endpoint=e ");
  Options azure;
  azure.Type = "azure";
  azure.Path = "/r";
  azure.AzureAccount = "a";
  azure.AzureKey = "k";
  azure.AzureContainer = "c";
  azure.AzureKeyType = "sas";
  EXPECT_EQ(type_keys(azure),
            "repo1-azure-account=a repo1-azure-key=k repo1-azure-container=c repo1-azure-key-type=sas ");
  Options dd;
  dd.Type = "ddboost";
  dd.Path = "/r";
  dd.BufferSize = "1MiB";
  dd.DataDomainHostname = "h";
  dd.DataDomainUserName = "u";
  dd.DataDomainPassword = "p";
  dd.DataDomainStorageUnit = "su";
  EXPECT_EQ(type_keys(dd),
            "repo1-ddboost-hostname=h repo1-ddboost-username=u repo1-ddboost-password=p "
            "repo1-ddboost-storage-unit=su ");
  // The type_keys filter hides buffer-size, so it is looked up in the full text. 1MiB is the
  // largest value ddboost accepts; InvalidOptionsFailWithTheirMessages has 2MiB refused.
  EXPECT_NE(Render(0, dd).find("buffer-size=1MiB\n"), std::string::npos);
}

// An object store's engine gives up on a lost store after about four I/O
// timeouts: its timeout is short unless the file sets one; elsewhere it is
// the engine's own unless the file sets one.
TEST_F(PgbackrestConfigTest, ObjectStoresGetAShortIOTimeout) {
  struct Case {
    const char* type;
    const char* io_timeout;
    const char* expected;  // the line, or none
  } cases[] = {
      {"s3", "", "io-timeout=15"},      {"gcs", "", "io-timeout=15"}, {"azure", "", "io-timeout=15"},
      {"s3", "90", "io-timeout=90"},    {"posix", "", nullptr},       {"ddboost", "", nullptr},
      {"posix", "30", "io-timeout=30"},
  };
  for (const Case& c : cases) {
    Options o;
    o.Type = c.type;
    o.Path = "/r";
    o.IOTimeout = c.io_timeout;
    // The type's own keys are left out: the timeout comes before them.
    IniSection section{"vtdb-seg0", {}};
    // The error is dropped on purpose. An s3 record without region or bucket makes AddOptions
    // fail, but the section keeps the keys added before that point, and io-timeout is among them.
    static_cast<void>(AddOptions(section, 0, o));
    std::string lines;
    for (const auto& [key, value] : section.Keys) {
      // Matches are appended rather than assigned, so a timeout written twice would show up as a
      // doubled text and fail.
      if (key == "io-timeout") lines += key + "=" + value;
    }
    EXPECT_EQ(lines, c.expected ? c.expected : "") << c.type << " " << c.io_timeout;
  }
}

// The engine encrypts the repository with the cipher and passphrase of every
// instance's file; a passphrase is written only beside a cipher that uses it.
TEST_F(PgbackrestConfigTest, EncryptionWritesCipherAndPassphraseBeforeTheTypeKeys) {
  Options s3;
  s3.Type = "s3";
  s3.Path = "/r";
  s3.S3Region = "eu";
  s3.S3Endpoint = "e";
  s3.S3Bucket = "b";
  s3.S3Key = "k";
  s3.S3KeySecret = "s";
  struct Case {
    const char* name;
    std::string type, pass;
    std::string lines;  // the cipher lines written, between the I/O timeout and the S3 keys
    std::string error;  // or the failure after the content prefix
  };
  // Cipher and passphrase are needed together: either one alone is reported as the other one
  // missing. The type none is written out but refuses a passphrase, and with both fields empty no
  // cipher line appears at all.
  const Case cases[] = {
      {"plain, as before", "", "", "", ""},
      {"encrypted", "aes-256-cbc", "pa ss=#word", "repo1-cipher-type=aes-256-cbc\nrepo1-cipher-pass=pa ss=#word\n", ""},
      {"explicitly plain", "none", "", "repo1-cipher-type=none\n", ""},
      {"cipher without passphrase", "aes-256-cbc", "", "", "missing config option: repo1-cipher-pass"},
      {"passphrase without cipher", "", "p", "", "missing config option: repo1-cipher-type"},
      {"passphrase of a plain repository", "none", "p", "",
       "option 'repo1-cipher-pass' is not valid with repo1-cipher-type none"},
  };
  for (const Case& c : cases) {
    Options o = s3;
    o.CipherType = c.type;
    o.CipherPass = c.pass;
    Result<IniSection> section = ConstructPgbackrestConfigForSegment(-1, "u", o);
    // A case with an error text expects failure and needs no look at the rendered lines.
    if (!c.error.empty()) {
      ASSERT_FALSE(section.ok()) << c.name;
      EXPECT_EQ(section.error().Message(),
                "unable to construct pgbackrest config for segment: unable to add options to the config file for "
                "content -1: " +
                    c.error)
          << c.name;
      continue;
    }
    ASSERT_TRUE(section.ok()) << c.name << ": " << section.error().Message();
    std::string text = section->Render();
    // Searching for the three pieces as one string proves that they are adjacent. With c.lines
    // empty, io-timeout must be followed directly by the region, which shows that no cipher line
    // slipped in.
    EXPECT_NE(text.find("io-timeout=15\n" + c.lines + "repo1-s3-region=eu\n"), std::string::npos) << c.name << text;
  }
}

TEST_F(PgbackrestConfigTest, InvalidOptionsFailWithTheirMessages) {
  Options posix;
  posix.Type = "posix";
  posix.Path = "/r";
  // Starts from the posix record and gets everything s3 needs except S3KeySecret, so the secret is
  // the one thing left to complain about.
  Options s3 = posix;
  s3.Type = "s3";
  s3.S3Region = "eu";
  s3.S3Endpoint = "e";
  s3.S3Bucket = "b";
  s3.S3Key = "k";
  Options ddboost = posix;
  ddboost.Type = "ddboost";
  // This record also lacks a hostname, yet the expected message is about the buffer size: that
  // check has to come before the ddboost keys are read.
  ddboost.BufferSize = "2MiB";

  struct Case {
    const char* name;
    Options options;
    const char* message;
  };
  // Takes the record by value, so a change made for one case does not reach the base record or the
  // cases after it.
  auto with = [](Options o, auto change) {
    change(o);
    return o;
  };
  const std::string in_content =
      "unable to construct pgbackrest config for segment: "
      "unable to add options to the config file for content -1: ";
  // The relative path case shows that the check runs on the path with the instance directory
  // already added: "repo" is reported as repo/vtseg-1.
  const Case cases[] =
      {
          {"missing type", with(posix, [](Options& o) { o.Type = ""; }), "missing config option: repo1-type"},
          {"missing path", with(posix, [](Options& o) { o.Path = ""; }), "missing config option: repo1-path"},
          {"relative path", with(posix, [](Options& o) { o.Path = "repo"; }),
           "option 'repo1-path' is not an absolute path: repo/vtseg-1"},
          {"s3 without secret", s3, "missing config option: repo1-s3-key-secret"},
          {"gcs without bucket",
           with(
               posix,
               [](Options& o) {
    o.Type = "gcs";
    o.GCSKey = "k";
               }),
           "missing config option: repo1-gcs-bucket"},
          {"azure without key",
           with(
               posix,
               [](Options& o) {
    o.Type = "azure";
    o.AzureAccount = "a";
               }),
           "missing config option: repo1-azure-key"},
             {"ddboost without host", with(posix, [](Options& o) { o.Type = "ddboost"; }),
              "missing config option: repo1-ddboost-hostname"},
             };
  for (const Case& c : cases) {
    Result<IniSection> section = ConstructPgbackrestConfigForSegment(-1, "u", c.options);
    ASSERT_FALSE(section.ok()) << c.name;
    EXPECT_EQ(section.error().Message(), in_content + c.message) << c.name;
  }

  // These two carry no content prefix.
  Result<IniSection> buffer = ConstructPgbackrestConfigForSegment(-1, "u", ddboost);
  ASSERT_FALSE(buffer.ok());
  EXPECT_EQ(buffer.error().Message(),
            "unable to construct pgbackrest config for segment: buffer-size should be "
            "less than or equal to 1MiB for repo-type \"ddboost\"");
  Result<IniSection> unknown =
      ConstructPgbackrestConfigForSegment(-1, "u", with(posix, [](Options& o) { o.Type = "nfs"; }));
  ASSERT_FALSE(unknown.ok());
  // The type is refused by name here, and the message lacks the part about adding options for
  // content -1 that the cases above have.
  EXPECT_EQ(unknown.error().Message(),
            "unable to construct pgbackrest config for segment: unknown repository type: nfs");
}

TEST_F(PgbackrestConfigTest, DatabaseUserIsPGUSERElseTheLoginName) {
  // The fixture sets no PGUSER, so the login name of the replaced account lookup is the answer.
  Sys().CurrentUser = []() -> Result<UserAccount> { return UserAccount{"login", "/home/login"}; };
  EXPECT_EQ(*GetDatabaseUser(), "login");
  Sys().Getenv = [](const std::string& name) { return name == "PGUSER" ? std::string("dbuser") : ""; };
  EXPECT_EQ(*GetDatabaseUser(), "dbuser");
  // As a line of every engine configuration file it would add options of its own.
  Sys().Getenv = [](const std::string& name) { return name == "PGUSER" ? std::string("u\nrepo1-path=/x") : ""; };
  // The message shows the line break as the two characters \n, which keeps the error itself on one
  // line.
  EXPECT_EQ(GetDatabaseUser().error().Message(),
            "PGUSER \"u\\nrepo1-path=/x\" contains a line break or another control character");
}

}  // namespace
}  // namespace savr
