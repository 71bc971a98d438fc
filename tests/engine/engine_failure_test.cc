/*
 * Checks how a failed engine run is turned into one readable error line. EngineMessage picks the
 * useful part out of the raw output, RepositoryDescription names the repository from the
 * coordinator's stored configuration, and EngineError joins both to the original error.
 * EngineClusterError does the same for the commands of a cluster run. The repository tests first
 * write that configuration with Configure.
 */
#include "engine/engine_failure.h"

#include <gtest/gtest.h>

#include "home/directories.h"
#include "support/temp_home.h"

namespace savr::pgbackrest {
namespace {

// An ERROR line wins over the warnings before it. Its continuation lines are joined with single
// blanks until the next log line: the 403 case takes in Path/Query and GET but stops at INFO.
// Without such a line the last non-blank line is used, trimmed, unless it belongs to a warning or
// progress message; then the result is empty. A message that starts with "pgbackrest:" keeps its
// following lines too, since they hold the causes.
TEST(EngineMessageTest, KeepsTheEngineErrorOrTheLastLine) {
  struct Case {
    const char* name;
    std::string output;
    std::string expected;
  } cases[] = {
      {"engine error after warnings, continued on later lines",
       "WARN: configuration file contains invalid option 'savr-state-path'\n"
       "ERROR: [039]: HTTP request failed with 403 (Forbidden):\n       *** Path/Query ***:\n       GET /savr\n"
       "INFO: check command end: aborted with exception [039]\n",
       "ERROR: [039]: HTTP request failed with 403 (Forbidden): *** Path/Query ***: GET /savr"},
      {"engine error at the very end", "ERROR: [049]: timeout", "ERROR: [049]: timeout"},
      {"shell failure", "ssh: connect to host sdw1 port 22: Connection refused\n\n",
       "ssh: connect to host sdw1 port 22: Connection refused"},
      {"last of several lines", "first\n  bash: pgbackrest: command not found  \n",
       "bash: pgbackrest: command not found"},
      {"the Vantari build's own failure, its causes and hints at the start of their lines",
       "pgbackrest: could not list the backups of stanza vtdb-seg1 to translate their labels: [FormatError] unable to "
       "load info file '/r/backup.info' or '/r/backup.info.copy':\n"
       "FormatError: key/value found outside of section at line 1: garbage\n"
       "FileMissingError: unable to open missing file '/r/backup.info.copy' for read\n"
       "HINT: backup.info cannot be opened and is required to perform a backup.\n"
       "HINT: has a stanza-create been performed?\n",
       "pgbackrest: could not list the backups of stanza vtdb-seg1 to translate their labels: [FormatError] unable to "
       "load info file '/r/backup.info' or '/r/backup.info.copy': FormatError: key/value found outside of section at "
       "line 1: garbage FileMissingError: unable to open missing file '/r/backup.info.copy' for read HINT: backup.info "
       "cannot be opened and is required to perform a backup. HINT: has a stanza-create been performed?"},
      {"killed after a warning: the warning's hint is not why it failed",
       "2026-12-17 10:00:00.000 P00   WARN: option 'repo1-retention-full' is not set for "
       "'repo1-retention-full-type=count', the repository may run out of space\n"
       "            HINT: to retain full backups indefinitely (without warning), set option 'repo1-retention-full' to "
       "the maximum.\n",
       ""},
      {"killed after progress", "P00   INFO: restore command begin 2.45\n", ""},
      {"nothing said", "\n \n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EngineMessage(c.output), c.expected) << c.name;
}

class RepositoryTest : public ::testing::Test {
 protected:
  // The stored path ends in the directory of the instance, /repo/vtseg-1, while the descriptions
  // show the common part /repo.
  void Configure(const std::string& settings) {
    ASSERT_FALSE(Sys().MakeDirectories(home_.Path("configs"), 0700));
    ASSERT_FALSE(
        Sys().WriteFileAtomic(ConfigFilePath(-1), "[vtdb-seg-1]\nrepo1-path=/repo/vtseg-1\n" + settings, 0600));
  }
  testing::TempHome home_;
};

TEST_F(RepositoryTest, DescribesEveryTypeWithoutItsCredentials) {
  // The port is added to the endpoint, as in s3.local:9443, and the gcs case without an endpoint
  // has no "at" part. Because the whole text is compared, a key or password in the description
  // would fail the test.
  struct Case {
    const char* settings;
    const char* expected;
  } cases[] = {
      {"repo1-type=posix\n", "posix, path /repo"},
      {"repo1-type=s3\nrepo1-storage-port=9443\nrepo1-s3-endpoint=s3.local\nrepo1-s3-bucket=dr\n"
       "repo1-s3-key=AKEY\nrepo1-s3-key-secret=TOPSECRET\n",
       "s3 bucket dr at s3.local:9443, path /repo"},
      {"repo1-type=gcs\nrepo1-gcs-bucket=dr\nrepo1-gcs-key=TOPSECRET\n", "gcs bucket dr, path /repo"},
      {"repo1-type=azure\nrepo1-azure-account=acct\nrepo1-azure-key=TOPSECRET\nrepo1-azure-container=c\n"
       "repo1-azure-endpoint=blob.local\n",
       "azure container c of account acct at blob.local, path /repo"},
      {"repo1-type=ddboost\nrepo1-ddboost-hostname=dd1\nrepo1-ddboost-password=TOPSECRET\n"
       "repo1-ddboost-storage-unit=su\n",
       "ddboost storage unit su at dd1, path /repo"},
  };
  for (const Case& c : cases) {
    Configure(c.settings);
    EXPECT_EQ(RepositoryDescription(), c.expected) << c.settings;
  }
}

TEST_F(RepositoryTest, ErrorsCarryTheEngineMessageAndTheRepository) {
  // With no output and no configuration file there is nothing to add, so the error keeps its plain
  // text.
  EXPECT_EQ(EngineError(Error::New("exit status 49"), "").Message(), "exit status 49") << "no configuration yet";

  Configure("repo1-type=s3\nrepo1-s3-endpoint=127.0.0.1\nrepo1-s3-bucket=dr\nrepo1-s3-key-secret=TOPSECRET\n");
  Error failure = Error::New("exit status 49");
  Error err = EngineError(failure, "ERROR: [049]: unable to connect to '127.0.0.1:9443': [111] Connection refused\n");
  EXPECT_EQ(err.Message(),
            "exit status 49: ERROR: [049]: unable to connect to '127.0.0.1:9443': [111] Connection refused "
            "(repository: s3 bucket dr at 127.0.0.1, path /repo)");
  // The original error stays reachable as the cause, apart from the longer text made for the
  // reader.
  EXPECT_EQ(err.Cause().Message(), "exit status 49");

  std::vector<cluster::ShellCommand> commands(3);
  // Contents run from -1 to 1, so the index in the vector is one more than the content id.
  for (int i = 0; i < 3; ++i) commands[i].Content = i - 1;
  commands[0].Finish("[]", "", {});
  commands[1].Finish("", "ERROR: [037]: unable to acquire lock\n", Error::New("exit status 37"));
  commands[2].Finish("", "ERROR: [049]: timeout\n", Error::New("exit status 49"));
  // Two commands failed, but the message reports just the first of them, content 0, and says
  // nothing of the timeout on content 1.
  EXPECT_EQ(EngineClusterError("backup command failed on one or several segments", commands).Message(),
            "backup command failed on one or several segments: content 0: exit status 37: ERROR: [037]: unable to "
            "acquire lock (repository: s3 bucket dr at 127.0.0.1, path /repo)");
  // Leaves the successful command of content -1. Without a failure the given text comes back
  // alone, with no repository added.
  commands.erase(commands.begin() + 1, commands.end());
  EXPECT_EQ(EngineClusterError("nothing failed", commands).Message(), "nothing failed");
}

}  // namespace
}  // namespace savr::pgbackrest
