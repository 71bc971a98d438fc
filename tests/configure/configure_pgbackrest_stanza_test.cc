/*
 * Checks the stage functions that archive history files, test the mirrors' access to the
 * repository and compare timelines. The first test runs the generated shell text in a real bash,
 * with a small script in place of pgbackrest. The others install a fake executor that answers each
 * command by its content number and text, and then check the error that the stage makes of those
 * answers.
 */
#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "cluster/current.h"
#include "common/format.h"
#include "common/process.h"
#include "common/system.h"
#include "configure/stages.h"
#include "log/vtlog.h"
#include "support/fake_executor.h"
#include "support/temp_home.h"
#include "support/test_cluster.h"

namespace savr {
namespace {

// Paths with a blank and a quote must reach the engine as single arguments:
// the history loop runs inside its own sh, one quoting level down. A stand-in
// pgbackrest records its arguments.
TEST(ArchiveHistoryFilesCommand, PushesEveryHistoryFileWithPathsIntact) {
  // The blank and the quote in this prefix end up in every path below, the program's directory
  // included.
  std::string root = *Sys().MakeTempDirectory("savr history's ");
  std::string data_dir = root + "/data dir's/vtseg0";
  testing::TempHome home;
  home.Env["SAVR_HOME"] = root + "/savr home";
  ASSERT_FALSE(Sys().MakeDirectories(root + "/vthome/bin", 0755));
  ASSERT_FALSE(Sys().MakeDirectories(data_dir + "/pg_wal", 0755));
  ASSERT_FALSE(Sys().WriteFileAtomic(root + "/vthome/vantari_path.sh",
                                     "PATH=\"$(dirname \"${BASH_SOURCE[0]}\")/bin:$PATH\"\n", 0644));
  // Each call adds one line to vthome/calls, with a "|" after each argument. A path split at its
  // blank would therefore show an extra "|" inside it.
  ASSERT_FALSE(Sys().WriteFileAtomic(root + "/vthome/bin/pgbackrest",
                                     "#!/bin/sh\nprintf '%s|' \"$@\" >> \"$(dirname \"$0\")/../calls\"\necho >> "
                                     "\"$(dirname \"$0\")/../calls\"\n",
                                     0755));
  // The third name is a WAL segment, not a history file, and must not be pushed.
  for (const char* name : {"pg_wal/00000002.history", "pg_wal/00000003.history", "pg_wal/000000030000000000000001"}) {
    ASSERT_FALSE(Sys().WriteFileAtomic(data_dir + "/" + name, "", 0600));
  }

  std::string text = ArchiveHistoryFilesCommand(root + "/vthome", data_dir, 0);
  ProcessOutcome outcome = PosixProcessRunner().Run({{"bash", "-c", text}, std::nullopt});
  ASSERT_TRUE(outcome.error.ok()) << outcome.stderr_text << "\n" << text;

  std::string calls = *Sys().ReadFile(root + "/vthome/calls");
  std::vector<std::string> lines;
  // Takes the text up to each newline as one call; the loop ends when no newline is left.
  for (size_t start = 0, end; (end = calls.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(calls.substr(start, end - start));
  }
  // The order of the pushes does not matter to this test, only which files were pushed and with
  // which arguments.
  std::sort(lines.begin(), lines.end());
  auto expected = [&](const char* file) {
    // The paths stand here without quotes, since the program must see them after both shells have
    // removed theirs.
    return Sprintf(
        "--stanza=vtdb-seg0|--config=%s/savr "
        "home/configs/pgbackrest-seg0.conf|--pg1-path|%s|--archive-async=n|archive-push|%s/"
        "pg_wal/%s|",
        root, data_dir, data_dir, file);
  };
  EXPECT_EQ(lines, (std::vector<std::string>{expected("00000002.history"), expected("00000003.history")}));
  Sys().RemoveAll(root);
}

// The directory is the role and the content together, for example /data/p0 and /data/m0.
cluster::SegConfig Row(int content, const char* role, const char* host) {
  return testing::Row(0, content, role, host, 0, Sprintf("/data/%s%d", role, content));
}

// Primaries on s1, mirrors on s2; the coordinator on c1 has no standby.
class MirrorAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vtlog::ResetForTesting();
    log_dir_ = *Sys().MakeTempDirectory("savr-mirror-log.");
    vtlog::InitializeLogging("savr", log_dir_);
    setup::VTDBCluster() = cluster::NewCluster(
        {Row(-1, "p", "c1"), Row(0, "p", "s1"), Row(1, "p", "s1"), Row(0, "m", "s2"), Row(1, "m", "s2")});
  }
  void TearDown() override {
    vtlog::ResetForTesting();
    Sys().RemoveAll(log_dir_);
  }

  setup::ScopedCurrentCluster current_;
  std::shared_ptr<testing::FakeExecutor> executor_ = std::make_shared<testing::FakeExecutor>();
  std::string log_dir_;
};

TEST_F(MirrorAccessTest, EveryMirrorMustListTheRepository) {
  struct Case {
    const char* name;
    testing::FakeExecutor::Answer content0;
    testing::FakeExecutor::Answer content1;
    std::string error;
  };
  // An empty listing is refused even when the command succeeded, so the exit status alone does not
  // prove access. When a command fails, its error and its output are both reported, after the
  // content number.
  const Case cases[] = {
      {"both list", {"archive\nbackup\n", {}}, {"archive\nbackup\n", {}}, ""},
      {"silent success",
       {"archive\nbackup\n", {}},
       {"", {}},
       "the mirror with content 1 is unable to access the repository"},
      {"failure with output",
       {"archive\n", Error::New("exit status 1")},
       {"archive\nbackup\n", {}},
       "repository connection error occurred on one or several segments: content 0: exit status 1: archive"},
  };
  for (const Case& c : cases) {
    // The executor is shared by the cases, and the count below is for one case alone.
    executor_->Runs.clear();
    executor_->OnCommand = [&c](const cluster::ShellCommand& command, size_t) {
      return command.Content == 0 ? c.content0 : c.content1;
    };
    EXPECT_EQ(CheckIfMirrorsHaveRepoAccess().Message(), c.error) << c.name;
    // Segments only, each on its mirror's host.
    ASSERT_EQ(executor_->ClusterCommands().size(), 2u) << c.name;
    for (const cluster::ShellCommand& command : executor_->ClusterCommands()) {
      // Argument 3 of the ssh command is the user@host word; both mirrors are on s2. The
      // coordinator has no mirror in this cluster, so two commands are all there are.
      EXPECT_EQ(command.Command.argv.at(0), "ssh");
      EXPECT_NE(command.Command.argv.at(3).find("@s2"), std::string::npos);
      EXPECT_NE(command.CommandString.find(Sprintf("--stanza vtdb-seg%d", command.Content)), std::string::npos);
      EXPECT_NE(command.CommandString.find("repo-ls"), std::string::npos);
    }
  }
}

// The instances' checkpoints and the repository's listing are read at the
// same time; the outcome must be the one of reading them one after the
// other: the checkpoints' failure first, then the listing's, then a
// conflict.
TEST_F(MirrorAccessTest, ConflictingTimelinesFromBothReads) {
  using Answer = testing::FakeExecutor::Answer;
  // A WAL file name starts with the timeline as eight hexadecimal digits: 00000002 is timeline 2.
  // In the listings below, 000000010000000000000007 belongs to timeline 1 and
  // 000000020000000000000001 to timeline 2.
  const Answer checkpoint_tl2{"000000020000000000000003\n"};
  const Answer listing_tl1{"0000000100000000\n0000000100000000/000000010000000000000007-ab12.gz\n"};
  const Answer listing_tl2{"0000000200000000/000000020000000000000001-cd34.gz\n"};
  const Answer failed{"", Error::New("exit status 1"), "failed"};
  struct Case {
    const char* name;
    Answer checkpoint1;  // content 1's; the others' checkpoints are on timeline 2
    Answer listing1;     // content 1's; the others list timeline 1
    std::string error;   // a text the error holds; none when empty
  };
  // A segment on timeline 2 may find timeline 1 in the repository, or nothing at all. Finding its
  // own timeline 2 there already is the conflict.
  const Case cases[] = {
      {"archive behind", checkpoint_tl2, listing_tl1, ""},
      {"nothing archived", checkpoint_tl2, Answer{""}, ""},
      {"same timeline archived", checkpoint_tl2, listing_tl2,
       "Conflicting timeline detected in the repository for segment 1. Current segment timeline: 2, found in the "
       "repository: 2\n"},
      {"listing fails", checkpoint_tl2, failed, "could not list repository content"},
      {"both fail", failed, failed, "Could not run pg_controldata"},
  };
  for (const Case& c : cases) {
    executor_->OnCommand = [&](const cluster::ShellCommand& command, size_t) {
      bool checkpoint = command.CommandString.find("pg_controldata") != std::string::npos;
      // Only content 1 varies. The others always pair a checkpoint on timeline 2 with a listing of
      // timeline 1, which is no conflict, so a reported error comes from content 1.
      if (command.Content == 1) return checkpoint ? c.checkpoint1 : c.listing1;
      return checkpoint ? checkpoint_tl2 : listing_tl1;
    };
    std::string message = CheckConflictingTimelines().Message();
    // Needed besides the search below, which finds an empty text in any message and so could not
    // notice an unexpected error.
    EXPECT_EQ(message.empty(), c.error.empty()) << c.name << ": " << message;
    EXPECT_NE(message.find(c.error), std::string::npos) << c.name << ": " << message;
  }
}

}  // namespace
}  // namespace savr
