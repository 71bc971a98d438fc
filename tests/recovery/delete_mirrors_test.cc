/*
 * Checks the shell script that removes mirror data directories: its place, mode, exact text and
 * order of lines, and how a failure to write it is reported. Each test describes a cluster to the
 * fixture, lets the generator work on the global cluster and then looks at the file or the error.
 * The line for a mirror on the coordinator's own host is also run through bash for real.
 */
#include "recovery/delete_mirrors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cluster/current.h"
#include "common/process.h"
#include "common/quote.h"
#include "recovery/layout_fixture.h"

namespace savr::recovery {
namespace {

using ::testing::HasSubstr;
using DeleteMirrorsTest = LayoutTest;

// Coordinator on cdw with its standby on smdw; contents 0 and 1 on sdw1
// mirrored on sdw2, content 2 on sdw2 mirrored on the coordinator's host,
// content 3 without a mirror.
TEST_F(DeleteMirrorsTest, ScriptDeletesTheStandbyFirstThenEveryMirrorByContent) {
  // The space and the quote in this path break the command unless it is quoted at both levels:
  // once for rm and once for bash -c.
  std::string local_mirror = HomePath("mirror's dir/vtseg2");
  MakeHomeDir("mirror's dir/vtseg2/base");
  // Shares the prefix vtseg2 with the mirror, so a pattern or a cut-off path in the rm command
  // would delete it too.
  MakeHomeDir("mirror's dir/vtseg20");
  Describe({Row(1, -1, "p", "cdw", 5432, "/c/vtseg-1"), Row(2, 0, "p", "sdw1", 6000, "/p/vtseg0"),
            Row(3, 1, "p", "sdw1", 6001, "/p/vtseg1"), Row(4, 2, "p", "sdw2", 6000, "/p/vtseg2"),
            Row(5, 3, "p", "sdw2", 6001, "/p/vtseg3"), Row(6, 0, "m", "sdw2", 7000, "/m/vtseg0"),
            Row(7, 1, "m", "sdw2", 7001, "/m/vtseg1"), Row(8, 2, "m", "cdw", 7000, local_mirror),
            Row(9, -1, "m", "smdw", 5432, "/c/vtseg-1")});

  Result<std::string> path = GenerateDeleteMirrorsScript(setup::VTDBCluster());
  ASSERT_TRUE(path.ok()) << path.error().Message();
  EXPECT_EQ(*path, HomePath("logs/delete_mirrors_for_restore.sh"));
  EXPECT_EQ(ModeOf(*path), 0755u);
  std::string user = Sys().CurrentUser()->name;
  // The inner ShellWord is undone by the shell that bash -c starts, the outer one by the shell
  // running the script.
  std::string local_line = "bash -c " + ShellWord("rm -rf " + ShellWord(local_mirror));
  EXPECT_EQ(*Sys().ReadFile(*path), Sprintf("#! /bin/bash\n\n"
                                            "ssh -o StrictHostKeyChecking=no %[1]s@smdw 'rm -rf /c/vtseg-1'\n"
                                            "ssh -o StrictHostKeyChecking=no %[1]s@sdw2 'rm -rf /m/vtseg0'\n"
                                            "ssh -o StrictHostKeyChecking=no %[1]s@sdw2 'rm -rf /m/vtseg1'\n"
                                            "%[2]s\n",
                                            user, local_line));
  EXPECT_THAT(LogText(), HasSubstr("Generating script to delete mirrors\n"));

  // The local line, run as the script would run it, deletes that mirror alone.
  ProcessOutcome outcome = PosixProcessRunner().Run({{"bash", "-c", local_line}, std::nullopt});
  ASSERT_TRUE(outcome.error.ok()) << outcome.stderr_text;
  EXPECT_FALSE(Sys().PathExists(local_mirror));
  EXPECT_TRUE(Sys().PathExists(HomePath("mirror's dir/vtseg20")));
}

TEST_F(DeleteMirrorsTest, UnwritableLogsDirectoryFailsWithItsCause) {
  // A regular file in the directory's place makes the write fail even for root, which permission
  // bits would not.
  ASSERT_FALSE(Sys().WriteFileAtomic(HomePath("logs"), "not a directory", 0644));
  Describe({Row(1, -1, "p", "cdw", 5432, "/c/vtseg-1"), Row(2, 0, "p", "sdw1", 6000, "/p/vtseg0"),
            Row(3, 0, "m", "sdw2", 7000, "/m/vtseg0")});
  EXPECT_THAT(GenerateDeleteMirrorsScript(setup::VTDBCluster()).error().Message(),
              HasSubstr("could not create the delete mirrors script: "));
}

}  // namespace
}  // namespace savr::recovery
