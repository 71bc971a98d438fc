#include "cluster/host_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "common/process.h"
#include "common/quote.h"

namespace savr::cluster {
namespace {

namespace fs = std::filesystem;

class HostBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "savr-host-batch-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "tmp");
  }
  void TearDown() override { fs::remove_all(dir_); }

  struct Batch {
    std::map<size_t, BatchedResult> results;
    ProcessOutcome session;
    std::string start_failure;
  };

  // Runs the script with local bash as the host would (temporaries under
  // this test's directory, its input open until it ends), collecting the
  // framed results. A script that never ends is ended after a minute.
  Batch RunBatch(const std::vector<std::string>& texts, size_t max_at_once = kMaxProcessesPerHost,
                 const std::vector<bool>& combined = {}, const std::string& tmpdir = "") {
    std::vector<ProcessRequest> commands;
    for (size_t i = 0; i < texts.size(); ++i) {
      commands.push_back({{"ssh", "user@host", texts[i]}, std::nullopt, i < combined.size() && combined[i]});
    }
    std::vector<const ProcessRequest*> carried;
    for (const ProcessRequest& command : commands) carried.push_back(&command);
    Batch batch;
    std::string nonce = NewBatchNonce();
    BatchFrameReader reader(nonce, texts.size(), [&](BatchedResult result) { batch.results[result.Index] = result; });
    ProcessRequest request{
        {"env", "TMPDIR=" + (tmpdir.empty() ? (dir_ / "tmp").string() : tmpdir), "timeout", "60", "bash", "-s"},
        HostBatchScript(carried, max_at_once, nonce)};
    request.stops_at_end_of_input = true;
    request.on_stdout = [&](std::string_view chunk) { reader.Feed(chunk); };
    batch.session = PosixProcessRunner().Run(request);
    batch.start_failure = reader.StartFailure();
    return batch;
  }

  // True when the process whose id the file holds has ended.
  static bool ProcessGone(const fs::path& pid_file) {
    std::ifstream in(pid_file);
    int pid = 0;
    if (!(in >> pid) || pid <= 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, name, state;
    return !(stat >> pid_field >> name >> state) || state == "Z";
  }

  bool TemporariesGone() const { return fs::is_empty(dir_ / "tmp"); }

  fs::path dir_;
};

// Whatever a command writes and however it ends, the batch gives back what
// the same text gives when run alone.
TEST_F(HostBatchTest, EachResultAsTheTextAloneGivesIt) {
  const std::vector<std::string> texts = {
      "echo out; echo err >&2",
      "true",
      "printf 'a\\0b\\n\\0'; printf '\\0e\\0' >&2",
      "printf 'savr-batch-result 0 0 5 5\\nfake\\n'; printf 'savr-batch-result 9 1 1 1\\n' >&2",
      "printf 'no line break'; exit 3",
      "echo 'it'\"'\"'s \"quoted\" $HOME'; echo \"$((6 * 7))\"",
      "cat; echo read-nothing",  // standard input is empty, not the script
      "seq 1 400000; head -c 3000000 /dev/zero | tr '\\0' e >&2",
      "echo partial; echo why >&2; exit 77",
  };
  Batch batch = RunBatch(texts);
  EXPECT_TRUE(batch.session.error.ok()) << batch.session.error.Message() << batch.session.stderr_text;
  EXPECT_EQ(batch.session.stderr_text, "");
  ASSERT_EQ(batch.results.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    ProcessOutcome alone = PosixProcessRunner().Run({{"bash", "-c", texts[i]}, std::nullopt});
    EXPECT_EQ(batch.results[i].Stdout, alone.stdout_text) << texts[i];
    EXPECT_EQ(batch.results[i].Stderr, alone.stderr_text) << texts[i];
    EXPECT_EQ(batch.results[i].Error.Message(), alone.error.Message()) << texts[i];
  }
  EXPECT_TRUE(TemporariesGone());
}

// The script reads a report a byte at a time with a timeout: a report that
// arrives in two parts across that timeout is still one report. Command 1
// writes its own report so, as a busy host may deliver it; read as two, its
// second half ("0") would end the still running command 0 with no output.
TEST_F(HostBatchTest, AReportSplitAcrossTheReadTimeoutIsOneReport) {
  const std::vector<std::string> texts = {
      "sleep 4; echo zero",
      "echo one; fifo=\"$(dirname \"$(readlink /proc/$$/fd/1)\")/ended\"; printf 1 >\"$fifo\"; sleep 1.5; "
      "printf ' 0\\n' >\"$fifo\"; sleep 1",
  };
  Batch batch = RunBatch(texts);
  EXPECT_TRUE(batch.session.error.ok()) << batch.session.error.Message() << batch.session.stderr_text;
  ASSERT_EQ(batch.results.size(), texts.size());
  EXPECT_EQ(batch.results[0].Stdout, "zero\n");
  EXPECT_TRUE(batch.results[0].Error.ok()) << batch.results[0].Error.Message();
  EXPECT_EQ(batch.results[1].Stdout, "one\n");
  EXPECT_TRUE(batch.results[1].Error.ok()) << batch.results[1].Error.Message();
}

TEST_F(HostBatchTest, SignalsAndCombinedOutput) {
  Batch batch = RunBatch({"echo before; kill -TERM $$", "kill -KILL $$", "echo one; echo two >&2; echo three"}, 10,
                         {false, false, true});
  ASSERT_EQ(batch.results.size(), 3u);
  // As the host's shell reports a command that a signal ended.
  EXPECT_EQ(batch.results[0].Error.Message(), "exit status 143");
  EXPECT_EQ(batch.results[0].Stdout, "before\n");
  EXPECT_EQ(batch.results[1].Error.Message(), "exit status 137");
  EXPECT_EQ(batch.results[2].Stdout, "one\ntwo\nthree\n");
  EXPECT_EQ(batch.results[2].Stderr, "");
  EXPECT_TRUE(batch.results[2].Error.ok());
}

TEST_F(HostBatchTest, NoMoreThanTheBoundRunAtOnce) {
  // Each command marks itself running and records how many are.
  std::string running = ShellWord((dir_ / "running").string());
  fs::create_directory(dir_ / "running");
  std::string count_running = "mkdir " + running + "/$ID && ls " + running + " | wc -l >>" + running +
                              ".seen && sleep 0.2 && rmdir " + running + "/$ID";
  // Bounded: never more than two; unbounded within the bound: all six wait
  // for each other, which only ends if they run together.
  std::string all_six = "mkdir " + running + "/$ID && for i in $(seq 300); do [ $(ls " + running +
                        " | wc -l) -ge 6 ] && exit 0; sleep 0.1; done; exit 1";
  struct Case {
    std::string text;
    size_t bound;
  };
  for (const Case& c : {Case{count_running, 2}, Case{all_six, 10}}) {
    fs::remove_all(dir_ / "running");
    fs::create_directory(dir_ / "running");
    std::vector<std::string> texts;
    for (int i = 0; i < 6; ++i) texts.push_back("ID=" + std::to_string(i) + "; " + c.text);
    Batch batch = RunBatch(texts, c.bound);
    ASSERT_EQ(batch.results.size(), 6u);
    for (const auto& [index, result] : batch.results) {
      EXPECT_TRUE(result.Error.ok()) << index << ": " << result.Error.Message() << result.Stderr;
    }
  }
  std::ifstream seen(dir_ / "running.seen");
  int most = 0;
  for (int n; seen >> n;) most = std::max(most, n);
  EXPECT_GE(most, 1);
  EXPECT_LE(most, 2);
}

// A command whose shell is killed before it reports ends as a killed command
// of the batch, with what it started; the others report as usual.
TEST_F(HostBatchTest, CommandWhoseShellIsKilledEndsAsKilled) {
  std::string started = ShellWord((dir_ / "started.pid").string());
  Batch batch = RunBatch({"echo before; kill -9 $PPID", "sleep 0.5; echo other",
                          "sleep 300 & echo $! >" + started + "; kill -9 $PPID; wait"});
  EXPECT_TRUE(batch.session.error.ok()) << batch.session.error.Message();
  ASSERT_EQ(batch.results.size(), 3u);
  for (size_t i : {0, 2}) {
    EXPECT_EQ(batch.results[i].Error.Message(),
              "the command was killed on the host before it reported its end (its shell ended with status 137)");
  }
  EXPECT_EQ(batch.results[0].Stdout, "before\n");
  EXPECT_EQ(batch.results[1].Stdout, "other\n");
  EXPECT_TRUE(batch.results[1].Error.ok());
  EXPECT_TRUE(ProcessGone(dir_ / "started.pid")) << "what the killed command started runs on";
  EXPECT_TRUE(TemporariesGone());
}

// The end of the script's input ends the running commands, with what they
// started, and the script.
TEST_F(HostBatchTest, EndOfInputEndsTheCommands) {
  std::string started = ShellWord((dir_ / "started.pid").string());
  std::vector<std::string> texts = {"echo quick", "sleep 300 & echo $! >" + started + "; wait"};
  std::vector<ProcessRequest> commands;
  for (const std::string& text : texts) commands.push_back({{"ssh", "user@host", text}, std::nullopt});
  std::vector<const ProcessRequest*> carried = {&commands[0], &commands[1]};
  std::string nonce = NewBatchNonce();
  std::map<size_t, BatchedResult> results;
  BatchFrameReader reader(nonce, 2, [&](BatchedResult result) { results[result.Index] = result; });
  ProcessRequest request{{"env", "TMPDIR=" + (dir_ / "tmp").string(), "timeout", "60", "bash", "-s"},
                         HostBatchScript(carried, kMaxProcessesPerHost, nonce)};
  request.stops_at_end_of_input = true;
  request.on_stdout = [&](std::string_view chunk) { reader.Feed(chunk); };
  // Stopped once the slow command has started.
  PosixProcessRunner().RunAll(
      {request}, [](size_t, ProcessOutcome) {}, [&] { return fs::exists(dir_ / "started.pid"); });
  EXPECT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].Stdout, "quick\n");
  EXPECT_TRUE(ProcessGone(dir_ / "started.pid")) << "the stopped command's process runs on";
  EXPECT_TRUE(TemporariesGone());
}

TEST_F(HostBatchTest, ScriptThatCannotStartSaysWhy) {
  Batch batch = RunBatch({"echo a", "echo b"}, kMaxProcessesPerHost, {}, (dir_ / "missing").string());
  EXPECT_TRUE(batch.results.empty());
  EXPECT_NE(batch.start_failure.find("mktemp: "), std::string::npos) << batch.start_failure;
  EXPECT_NE(batch.start_failure.find((dir_ / "missing").string()), std::string::npos) << batch.start_failure;
}

TEST_F(HostBatchTest, TemporariesGoWhenTheScriptIsEnded) {
  // The second command ends the script itself (its parent's parent) while
  // the first still runs.
  Batch batch = RunBatch({"sleep 5", "kill -TERM $(ps -o ppid= $PPID)"});
  EXPECT_EQ(batch.session.error.Message(), "exit status 143");
  EXPECT_TRUE(batch.results.empty());
  EXPECT_TRUE(TemporariesGone());
}

// Frames split anywhere, around bytes that belong to none: only whole lines
// that start with the round's nonce are headers.
TEST(BatchFrameReaderTest, SplitsFramesFedByteByByte) {
  using namespace std::string_literals;
  const std::string nonce = "savr-batch-0123abcd";
  std::string stream = "Welcome to host\n"s + "greeting " + nonce + " exit 0 0 2 0\n" +  // not at a line's start
                       "savr-batch-ffff exit 0 0 2 0\n" +                                // another round's nonce
                       "savr-batch-result 0 0 2 0\n" +                                   // no nonce at all
                       nonce + " exit 1 0 3 0\nab\n" + nonce +
                       " exit 7 0 0 1\n!" +           // no such command: its byte is read past
                       nonce + " exit 1 5 0 2\nxx" +  // seen before
                       nonce + " exit 0 2 2 4\n\0\nerr\0"s + nonce + " nonsense\n" + nonce + " killed 2 137 1 0\nk" +
                       nonce + " exit 3 0 0 0\n";
  std::vector<BatchedResult> results;
  BatchFrameReader reader(nonce, 4, [&](BatchedResult result) { results.push_back(std::move(result)); });
  for (char c : stream) reader.Feed(std::string_view(&c, 1));
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].Index, 1u);
  EXPECT_EQ(results[0].Stdout, "ab\n");
  EXPECT_TRUE(results[0].Error.ok());
  EXPECT_EQ(results[1].Index, 0u);
  EXPECT_EQ(results[1].Stdout, std::string("\0\n", 2));
  EXPECT_EQ(results[1].Stderr, std::string("err\0", 4));
  EXPECT_EQ(results[1].Error.Message(), "exit status 2");
  EXPECT_EQ(results[2].Index, 2u);
  EXPECT_EQ(results[2].Stdout, "k");
  EXPECT_EQ(results[2].Error.Message(),
            "the command was killed on the host before it reported its end (its shell ended with status 137)");
  EXPECT_EQ(results[3].Index, 3u);
  EXPECT_EQ(results[3].Stdout, "");
  EXPECT_EQ(reader.StartFailure(), "");
}

TEST(BatchFrameReaderTest, StartFailureIsNoResult) {
  std::vector<BatchedResult> results;
  BatchFrameReader reader("savr-batch-1", 2, [&](BatchedResult result) { results.push_back(std::move(result)); });
  reader.Feed("motd without a line break\nsavr-batch-1 failed mktemp: failed to create directory: No space left\n");
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(reader.StartFailure(), "mktemp: failed to create directory: No space left");
}

}  // namespace
}  // namespace savr::cluster
