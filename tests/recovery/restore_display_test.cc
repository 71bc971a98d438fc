/*
 * Checks how the state of a restore estimate reaches its readers: as plain lines, as a redrawn
 * terminal block, as a JSON document and as a state file read by other commands. A display takes
 * over an estimator, is told of servers and ended commands, and moves the instances' phases on.
 * The fixture pins the clock and the process id through `Sys()`, so percentages, times left and
 * file contents can be compared exactly. Several tests end the display's scope first, since its
 * destruction is part of what they check.
 */
#include "recovery/restore_display.h"

#include <gtest/gtest.h>

#include <string>

#include "home/state_files.h"
#include "recovery/recovery_records.h"
#include "support/read_stream.h"
#include "support/temp_home.h"

namespace savr::recovery {
namespace {

// Times count from this arbitrary fixed point, so no result depends on the real clock.
const ProgressTime kStart = ProgressTime(std::chrono::seconds(1'000'000));

ProgressTime At(int seconds) { return kStart + std::chrono::seconds(seconds); }

// Content -1 has restored half its 100 bytes in 10 s; content 0 has
// replayed half its WAL in 5 s, at the rate content -1's replay is then
// taken to go: 10 s of restore and 10 s of replay left.
RestoreEstimator HalfWay() {
  // The share done is half as well: content -1 holds 50 of its 200 units of files and WAL, content
  // 0 holds 100 + 50 of 200, together 200 of 400.
  RestoreEstimator estimator({-1, 0}, kStart);
  estimator.Plan(-1, 100, 1000, 1100);
  estimator.Plan(0, 100, 1000, 1100);
  estimator.Restored(-1, 50, At(10));
  // Entering this phase credits all 100 planned bytes, so no call to Restored is needed for
  // content 0.
  estimator.EnterPhase(0, RestorePhase::kRestored, At(5));
  estimator.EnterPhase(0, RestorePhase::kReplaying, At(5));
  estimator.Replayed(0, 1050, At(10));
  return estimator;
}

// The hooks are set in the constructor body, after `home_` is built. Displays are locals of the
// test bodies and so are gone before the destructor closes `out_`.
class RestoreDisplayTest : public ::testing::Test {
 protected:
  RestoreDisplayTest() : out_(std::tmpfile()) {
    Sys().Now = [] { return At(10); };
    Sys().Getpid = [] { return 4242; };
  }
  ~RestoreDisplayTest() override { std::fclose(out_); }
  std::string Printed() { return savr::testing::ReadStream(out_); }

  savr::testing::TempHome home_;
  std::FILE* out_;
};

TEST_F(RestoreDisplayTest, PlainLinesOffATerminalAndRedrawnLinesOnOne) {
  // Positions print as hexadecimal LSNs: 1050 is 0/41A and the target 1100 is 0/44C.
  const std::string plain =
      "Restore progress: 50% done, about 20s left, elapsed 10s; content -1 restoring 50% (50.00 B of 100.00 B), "
      "content 0 replaying 50% (0/41A of 0/44C)\n";
  {
    RestoreDisplay display(HalfWay(), false, false, out_);
    display.Show();
    // Off a terminal a second call adds a second line; with the clock standing still it equals the
    // first.
    display.Show();
  }
  EXPECT_EQ(Printed(), plain + plain);

  std::FILE* terminal = std::tmpfile();
  {
    RestoreDisplay display(HalfWay(), false, true, terminal);
    display.Show();
    display.Show();
    display.Break();
    display.Show();
  }
  std::string drawn = savr::testing::ReadStream(terminal);
  std::fclose(terminal);
  // The \x1b[K at each line's end clears what a longer earlier text may have left there. The
  // \x1b[3A seen between two drawings goes up by the three lines of this block.
  const std::string block =
      "\rContent -1: restoring [==============>-------------]  50 %  50.00 B of 100.00 B\x1b[K\n"
      "\rContent 0:  replaying [==============>-------------]  50 %  0/41A of 0/44C\x1b[K\n"
      "\rRestore: 50% done, about 20s left, elapsed 10s\x1b[K\n";
  // The second drawing goes back over the first; after a break the drawing
  // starts below.
  EXPECT_EQ(drawn, block + "\x1b[3A" + block + block);
}

// A delta restore rewrites full data directories: how much of its files
// it has laid out is not known, and no share is shown for it.
TEST_F(RestoreDisplayTest, ADeltaRestoreShowsNoShareOfItsFiles) {
  RestoreEstimator estimator({0}, kStart);
  // A total of 0 bytes stands for an unknown size, while the replay range is still known.
  estimator.Plan(0, 0, 1000, 1100);
  EXPECT_EQ(PlainProgressLine(estimator, At(3)),
            "Restore progress: 0% done, time left not known yet, elapsed 3s; content 0 restoring");
  EXPECT_EQ(TerminalProgressLines(estimator, At(3))[0], "Content 0: restoring");
}

TEST_F(RestoreDisplayTest, TheDocumentInfoRestoreShows) {
  nlohmann::json document = ProgressDocument(HalfWay(), At(10));
  EXPECT_EQ(document["elapsed_seconds"], 10);
  EXPECT_EQ(document["done_percent"], 50);
  EXPECT_EQ(document["time_left_seconds"], 20);
  // While files are still being restored the replay position is null, although the target is
  // known.
  EXPECT_EQ(document["instances"][0],
            nlohmann::json::parse(R"({"content": -1, "phase": "restoring", "restored_bytes": 50, "total_bytes": 100,
                                      "replay_lsn": null, "target_lsn": "0/44C"})"));
  EXPECT_EQ(document["instances"][1]["phase"], "replaying");
  EXPECT_EQ(document["instances"][1]["replay_lsn"], "0/41A");

  // Without a plan, size and time left are null and not 0, which a reader could take for "nothing
  // left".
  RestoreEstimator unknown({0}, kStart);
  nlohmann::json early = ProgressDocument(unknown, At(1));
  EXPECT_TRUE(early["time_left_seconds"].is_null());
  EXPECT_TRUE(early["instances"][0]["total_bytes"].is_null());
}

TEST_F(RestoreDisplayTest, ServersChecksMoveInstancesOn) {
  RestoreEstimator estimator({-1, 0, 1}, kStart);
  for (int content : {-1, 0, 1}) {
    estimator.Plan(content, 100, 1000, 1100);
    estimator.EnterPhase(content, RestorePhase::kRestored, At(5));
  }
  RestoreDisplay display(std::move(estimator), false, false, out_);
  const std::string stopped_at_point =
      "Database cluster state:               shut down in recovery\n"
      "Minimum recovery ending location:     0/44C\n";
  const std::string stopped_before_point =
      "Database cluster state:               shut down in recovery\n"
      "Minimum recovery ending location:     0/41A\n";
  // Each entry tells whether the server runs and what its control data says. Content -1 runs at
  // 0/41A (1050), so it is replaying; content 0 is down at its target 0/44C (1100), so it has
  // stopped there; content 1 is down at 1050, 50 bytes short.
  display.NoteServers({{-1, {true, "Minimum recovery ending location:     0/41A\n"}},
                       {0, {false, stopped_at_point}},
                       {1, {false, stopped_before_point}}});
  const std::vector<InstanceProgress>& instances = display.Estimator().Instances();
  EXPECT_EQ(instances[0].Phase, RestorePhase::kReplaying);
  EXPECT_EQ(instances[0].ReplayedTo, 1050u);
  EXPECT_EQ(instances[1].Phase, RestorePhase::kStopped);
  // Down short of the point: the wait starts it again.
  EXPECT_EQ(instances[2].Phase, RestorePhase::kRestored);
  EXPECT_NE(Printed().find("content 0 stopped at the point"), std::string::npos);
}

TEST_F(RestoreDisplayTest, EndedEngineRestoresChangePhaseSilently) {
  RestoreDisplay display(RestoreEstimator({-1, 0, 1}, kStart), false, false, out_);
  std::vector<cluster::ShellCommand> commands(3);
  // Contents start at -1, so the index is one higher than the content.
  for (int content : {-1, 0, 1}) commands[content + 1].Content = content;
  commands[0].Finish("", "", {});
  // The third command is never finished and must keep its phase, next to one success and this
  // failure.
  commands[1].Finish("", "", Error::New("exit status 1"));
  display.NoteEndedCommands(commands);
  const std::vector<InstanceProgress>& instances = display.Estimator().Instances();
  EXPECT_EQ(instances[0].Phase, RestorePhase::kRestored);
  ASSERT_TRUE(instances[0].RestoreTook);
  // The restore is timed from the estimator's start to the pinned clock, At(10).
  EXPECT_DOUBLE_EQ(instances[0].RestoreTook->count(), 10);
  EXPECT_EQ(instances[1].Phase, RestorePhase::kFailed);
  EXPECT_EQ(instances[2].Phase, RestorePhase::kRestoring);
  EXPECT_EQ(Printed(), "");
}

// A progress file is shown when a restore is recorded, its process runs and the file carries that
// process's id. The first case meets all of this, and each of the others breaks one condition.
struct StaleCase {
  std::string Name;
  bool Recorded;  // a restore is recorded as in progress (by process 4242)
  bool Running;   // process 4242 runs
  int FilePid;    // the progress file's writer, 0 for no file
  bool Shown;
};

class RunningProgressTest : public RestoreDisplayTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(RunningProgressTest, OnlyTheRunningRestoresFileIsShown) {
  const StaleCase& c = GetParam();
  if (c.Recorded) {
    // The Pid of 0 is replaced on recording by the pinned 4242.
    ASSERT_FALSE(RecordRestoreInProgress({0, "full", "20261217-020110F", "20261217-020301R", "x"}));
  }
  Sys().ProcessRunning = [&](int pid) { return c.Running && pid == 4242; };
  if (c.FilePid != 0) {
    // The writer's id wraps the document; the reader gets back just the inner "progress" part.
    ASSERT_FALSE(WriteStateFile(RestoreProgressPath(),
                                nlohmann::json{{"pid", c.FilePid}, {"progress", {{"done_percent", 7}}}}.dump()));
  }
  std::optional<nlohmann::json> progress = RunningRestoreProgress();
  ASSERT_EQ(progress.has_value(), c.Shown);
  if (progress) {
    EXPECT_EQ((*progress)["done_percent"], 7);
  }
}

// The names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Files, RunningProgressTest,
                         ::testing::Values(StaleCase{"TheRunningRestores", true, true, 4242, true},
                                           StaleCase{"LeftByAKilledRestore", true, false, 4242, false},
                                           StaleCase{"LeftByAnEarlierRunOfAnotherProcess", true, true, 4000, false},
                                           StaleCase{"NoRestoreRecorded", false, true, 4242, false},
                                           StaleCase{"NotWrittenYet", true, true, 0, false}),
                         [](const ::testing::TestParamInfo<StaleCase>& info) { return info.param.Name; });

TEST_F(RestoreDisplayTest, TheStateFileLastsAsLongAsTheDisplay) {
  {
    RestoreDisplay display(HalfWay(), false, false, out_);
    display.Show();
    Result<std::string> file = Sys().ReadFile(RestoreProgressPath());
    ASSERT_TRUE(file.ok());
    nlohmann::json written = nlohmann::json::parse(*file);
    EXPECT_EQ(written["pid"], 4242);
    EXPECT_EQ(written["progress"], ProgressDocument(HalfWay(), At(10)));
  }
  // The display's end removes the file, so a finished restore leaves no progress behind.
  EXPECT_FALSE(Sys().PathExists(RestoreProgressPath()));
}

}  // namespace
}  // namespace savr::recovery
