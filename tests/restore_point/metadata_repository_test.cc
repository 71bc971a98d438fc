/*
 * Checks how metadata files are written to and read from the pgBackRest repository, by looking at
 * the command lines and input handed to a fake executor. A file is stored under
 * savr/restore-points, then the backup label, then the restore point name. A reader that knows the
 * label fetches the file directly; otherwise the label comes from a table the caller passes or
 * from a repository listing. Failures of the command and of the parser both come back as errors.
 */
#include "restore_point/metadata_repository.h"

#include <gtest/gtest.h>

#include "engine/engine_fixture.h"

namespace savr::restore_point {
namespace {

using savr::testing::FakeExecutor;

class MetadataRepositoryTest : public savr::testing::EngineFixture {
 protected:
  // The apostrophe makes these tests cover shell quoting as well: inside single quotes it is
  // written as '\'', which closes the quotes, adds an escaped quote and opens them again.
  const std::string name_ = "20240131-101800R_it's mine";
  const RestorePointMetadataFile file_{name_,
                                       "20240131-101500F",
                                       {{"-1", {"0/5C000028", "0/5C0000A0", "000000010000000000000001", 1}}},
                                       "20240131-101600R"};
};

TEST_F(MetadataRepositoryTest, ArchivesTheRenderedFileUnderLabelAndName) {
  executor_.On(" repo-put ", FakeExecutor::Success());
  EXPECT_FALSE(
      MarshalAndArchiveRestorePointMetadata(name_, file_.BackupLabel, file_.Metadata, file_.PreviousRestorePoint));
  ProcessRequest request = executor_.Requests().front();
  // The file travels as the input of the command, not as an argument, and must be the complete
  // rendered text.
  EXPECT_EQ(request.input, MarshalRestorePointMetadataFile(file_));
  // Stored and read as it is: an encrypted repository keeps the catalog plain.
  EXPECT_NE(
      request.argv.back().find("repo-put 'savr/restore-points/20240131-101500F/20240131-101800R_it'\\''s mine' --raw"),
      std::string::npos)
      << request.argv.back();
}

TEST_F(MetadataRepositoryTest, ReadsByLabelAndName) {
  executor_.On(" repo-get ", FakeExecutor::Success(MarshalRestorePointMetadataFile(file_)));
  Result<RestorePointMetadataFile> read = GetRestorePointMetadata("20240131-101500F", name_);
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_EQ(*read, file_);
  // With the label known, one command is enough and no listing is made.
  ASSERT_EQ(executor_.Texts().size(), 1u);
  EXPECT_NE(executor_.Texts()[0].find(
                " repo-get 'savr/restore-points/20240131-101500F/20240131-101800R_it'\\''s mine' --raw"),
            std::string::npos)
      << executor_.Texts()[0];
}

TEST_F(MetadataRepositoryTest, NameAloneIsLookedUpInTheTableOrByAnExactListing) {
  executor_.On(" repo-get ", FakeExecutor::Success(MarshalRestorePointMetadataFile(file_)));
  // Two backups hold the same name, and the first line of the listing decides which one is read.
  executor_.On(" repo-ls ", FakeExecutor::Success("20240131-101500F/" + name_ + "\n20240201-000000F/" + name_ + "\n"));
  ASSERT_TRUE(GetRestorePointMetadata("", name_).ok());
  std::vector<std::string> texts = executor_.Texts();
  ASSERT_EQ(texts.size(), 2u);
  // The filter is anchored by the slash before the name and the $ after it, so a longer name that
  // merely contains this one does not match.
  EXPECT_NE(texts[0].find(" repo-ls savr/restore-points --recurse --filter '(/20240131-101800R_it'\\''s mine)$'"),
            std::string::npos)
      << texts[0];
  EXPECT_NE(texts[1].find(" repo-get 'savr/restore-points/20240131-101500F/20240131-101800R_it'\\''s mine'"),
            std::string::npos)
      << texts[1];

  // The table maps the name to its path, so the listing is skipped and the count grows by one
  // command, from 2 to 3.
  ASSERT_TRUE(GetRestorePointMetadata("", name_, {{name_, "20240301-000000F/" + name_}}).ok());
  texts = executor_.Texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_NE(texts[2].find(" repo-get 'savr/restore-points/20240301-000000F/"), std::string::npos) << texts[2];
}

TEST_F(MetadataRepositoryTest, FailuresAreReturned) {
  // No answers are registered yet: an empty name is refused before a command is needed.
  EXPECT_EQ(GetRestorePointMetadata("L", "").error().Message(), "restore point name not provided");
  executor_.On(" repo-ls ", FakeExecutor::Failure(1));
  // Without error output the message is the exit status alone; with it, as in the next case, the
  // output follows after a colon.
  EXPECT_EQ(GetRestorePointMetadata("", name_).error().Message(), "exit status 1");
  executor_.On(" repo-get ", FakeExecutor::Failure(1, "", "ERROR: [055]: unable to open missing file"));
  EXPECT_EQ(GetRestorePointMetadata("L", name_).error().Message(),
            "exit status 1: ERROR: [055]: unable to open missing file");
  executor_.On(" repo-get ", FakeExecutor::Success("not json"));
  // A command that succeeds is not enough, since its output must also parse as a metadata file.
  EXPECT_FALSE(GetRestorePointMetadata("L", name_).ok());
}

}  // namespace
}  // namespace savr::restore_point
