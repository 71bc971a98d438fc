/*
 * Checks which options may change when an already configured cluster is configured again. Store
 * writes the coordinator's configuration file from one Options record, then
 * validateReconfigureOptions compares a second record with that file and returns an empty error or
 * a refusal. What locates the repository or makes it readable has to stay the same: path, type,
 * port, bucket or container, endpoint, encryption. Credentials and tuning options may differ. A
 * test that calls Store several times replaces the file each time.
 */
#include "configure/reconfigure_check.h"

#include <functional>

#include <gtest/gtest.h>

#include "common/system.h"
#include "configure/pgbackrest_config.h"
#include "support/temp_home.h"

namespace savr {
namespace {

// A SAVR_HOME whose coordinator file is written from "stored" options, as
// configure backup wrote it; the checks read it back with real grep.
class ReconfigureCheckTest : public ::testing::Test {
 protected:
  // Only the directory is made here. A test that does not call Store therefore runs without a
  // stored configuration.
  void SetUp() override { ASSERT_FALSE(Sys().MakeDirectories(home_.Path("configs"), 0755)); }

  // Builds the file with the production code for content -1, so the checks read the same layout
  // that configure writes. The text in extra_lines goes after the section unchecked, which allows
  // a value that no Options record could produce.
  void Store(const Options& stored, const std::string& extra_lines = "") {
    Result<IniSection> section = ConstructPgbackrestConfigForSegment(-1, "u", stored);
    ASSERT_TRUE(section.ok()) << section.error().Message();
    ASSERT_FALSE(
        Sys().WriteFileAtomic(home_.Path("configs/pgbackrest-seg-1.conf"), section->Render() + extra_lines, 0600));
  }

  // Changes a copy, so one base record can serve both as the stored and as the new side of a case.
  static Options With(Options o, const std::function<void(Options&)>& change) {
    change(o);
    return o;
  }

  testing::TempHome home_;
};

Options Posix() {
  Options o;
  o.Type = "posix";
  o.Path = "/data/repo";
  return o;
}

// Holds what an s3 repository requires, so Store succeeds and a case differs from the stored file
// just by its own change.
Options S3() {
  Options o;
  o.Type = "s3";
  o.Path = "/repo";
  o.S3Region = "eu";
  o.S3Endpoint = "s3.example";
  o.S3Bucket = "bucket";
  o.S3Key = "key";
  o.S3KeySecret = "secret";
  return o;
}

// The configs directory exists but is empty: an absent file must be a refusal and not count as a
// repository without settings.
TEST_F(ReconfigureCheckTest, MissingStoredFileIsRefused) {
  EXPECT_EQ(validateReconfigureOptions(Posix()).Message(),
            "error occurred while validating configuration file: Cluster's SAVR configuration file(s) do not exist");
}

TEST_F(ReconfigureCheckTest, RepositoryMustStayTheSameWhileOtherOptionsMayChange) {
  const std::string prefix = "error occurred while validating configuration file: ";
  const std::string moved =
      "repository path and repository type provided in the config file should be same as the existing one.";
  const std::string s3_moved = "S3 repository's bucket, endpoint, and region should be same as the existing one";
  const std::string port = "repository storage port should be same as the existing one";
  struct Case {
    const char* name;
    Options stored;
    Options next;
    std::string error;  // empty: accepted
  };
  // Paths are compared as text, so /data/repo/ is refused against /data/repo although both name
  // the same directory. The other type case sets the path back to /data/repo to make the type the
  // only reason. For the port, none stored accepts 9000, but a stored 9000 may neither become 9001
  // nor be dropped.
  const Case cases[] =
      {
          {"same posix repository", Posix(),
           With(
               Posix(),
               [](Options& o) {
    o.FullRetention = "4";
    o.ProcessMax = 8;
               }),
           ""},
          {"trailing slash", Posix(), With(Posix(), [](Options& o) { o.Path = "/data/repo/"; }), moved},
          {"other path", Posix(), With(Posix(), [](Options& o) { o.Path = "/data/other"; }), moved},
          {"other type", Posix(), With(S3(), [](Options& o) { o.Path = "/data/repo"; }), moved},
          {"new port, none stored", Posix(), With(Posix(), [](Options& o) { o.StoragePort = 9000; }), ""},
          {"port dropped", With(Posix(), [](Options& o) { o.StoragePort = 9000; }), Posix(), port},
          {"port changed", With(Posix(), [](Options& o) { o.StoragePort = 9000; }),
           With(Posix(), [](Options& o) { o.StoragePort = 9001; }), port},
          {"s3 credentials changed", S3(),
           With(
               S3(),
               [](Options& o) {
    o.S3Key = "k2";
    o.S3KeySecret = "s2";
               }),
           ""},
             {"s3 bucket changed", S3(), With(S3(), [](Options& o) { o.S3Bucket = "other"; }), s3_moved},
             {"s3 region changed", S3(), With(S3(), [](Options& o) { o.S3Region = "us"; }), s3_moved},
             };
  for (const Case& c : cases) {
    Store(c.stored);
    Error err = validateReconfigureOptions(c.next);
    // The message of an accepted case is empty, so one comparison covers both outcomes.
    EXPECT_EQ(err.Message(), c.error.empty() ? "" : prefix + c.error) << c.name;
  }
}

TEST_F(ReconfigureCheckTest, ObjectStoreEndpointsAreComparedOnlyWhenStored) {
  Options gcs;
  gcs.Type = "gcs";
  gcs.Path = "/repo";
  gcs.GCSBucket = "b";
  gcs.GCSKey = "/key.json";
  // The first file has no endpoint line, so there is nothing to compare and a new endpoint passes.
  // The second Store adds old.example, and the same request is then refused.
  Store(gcs);
  EXPECT_TRUE(validateReconfigureOptions(With(gcs, [](Options& o) { o.GCSEndpoint = "new.example"; })).ok());
  Store(With(gcs, [](Options& o) { o.GCSEndpoint = "old.example"; }));
  EXPECT_EQ(validateReconfigureOptions(With(gcs, [](Options& o) { o.GCSEndpoint = "new.example"; })).Message(),
            "error occurred while validating configuration file: GCS repository's endpoint should be same as the "
            "existing one");

  Options azure;
  azure.Type = "azure";
  azure.Path = "/repo";
  azure.AzureAccount = "a";
  azure.AzureKey = "k";
  azure.AzureContainer = "c";
  // An Azure container is always present in a valid stored file, because the configuration cannot
  // be built without it.
  Store(azure);
  EXPECT_EQ(validateReconfigureOptions(With(azure, [](Options& o) { o.AzureContainer = "d"; })).Message(),
            "error occurred while validating configuration file: Azure repository's container should be same as the "
            "existing one");
}

// The engine cannot read an encrypted repository without its cipher and
// passphrase, nor encrypt one that holds plain files: neither may change. The
// refusal never shows a passphrase.
TEST_F(ReconfigureCheckTest, EncryptionMustStayTheSame) {
  const std::string prefix = "error occurred while validating configuration file: ";
  // Captures the passphrase by value, because the inner lambda outlives no call but is handed on
  // as a std::function.
  auto encrypted = [](const std::string& pass) {
    return With(S3(), [pass](Options& o) {
      o.CipherType = "aes-256-cbc";
      o.CipherPass = pass;
    });
  };
  const std::string was_encrypted =
      "repository encryption should be same as the existing one: the existing repository is encrypted and the "
      "engine cannot read its files without its repo-cipher-type and repo-cipher-pass";
  const std::string was_plain =
      "repository encryption should be same as the existing one: the existing repository is not encrypted and the "
      "engine cannot encrypt the files it holds";
  const std::string changed = "repository encryption type and passphrase should be same as the existing ones";
  struct Case {
    const char* name;
    Options stored;
    Options next;
    std::string error;  // empty: accepted
  };
  // The passphrase old=pass holds an equals sign on purpose. Its stored line is
  // repo1-cipher-pass=old=pass, and a reader that kept just the part up to the second sign would
  // see "old" and refuse the unchanged repository. A missing cipher line and the type none both
  // count as plain.
  const Case cases[] = {
      {"plain stays plain", S3(), With(S3(), [](Options& o) { o.CipherType = "none"; }), ""},
      {"encrypted stays encrypted, other credentials change", encrypted("old=pass"),
       With(encrypted("old=pass"), [](Options& o) { o.S3KeySecret = "new"; }), ""},
      {"plain to encrypted", S3(), encrypted("new-pass"), was_plain},
      {"encrypted to plain", encrypted("old=pass"), S3(), was_encrypted},
      {"encrypted to none", encrypted("old=pass"), With(S3(), [](Options& o) { o.CipherType = "none"; }),
       was_encrypted},
      {"other passphrase", encrypted("old=pass"), encrypted("new-pass"), changed},
  };
  for (const Case& c : cases) {
    Store(c.stored);
    Error err = validateReconfigureOptions(c.next);
    EXPECT_EQ(err.Message(), c.error.empty() ? "" : prefix + c.error) << c.name;
    // Both sides are searched for, the stored passphrase and the newly given one.
    EXPECT_EQ(err.Message().find("old=pass"), std::string::npos) << c.name;
    EXPECT_EQ(err.Message().find("new-pass"), std::string::npos) << c.name;
  }
}

TEST_F(ReconfigureCheckTest, UnreadableStoredPortIsAnError) {
  // Posix() sets no port, so the added line is the only one. If "nine" were read as 0 it would
  // look like no stored port, and the request would be accepted without a real comparison.
  Store(Posix(), "repo1-storage-port=nine\n");
  Error err = validateReconfigureOptions(Posix());
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.Message().find("repo1-storage-port"), std::string::npos) << err.Message();
}

}  // namespace
}  // namespace savr
