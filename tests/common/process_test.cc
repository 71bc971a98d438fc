#include "common/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <set>

namespace savr {
namespace {

ProcessOutcome RunBash(const std::string& script, std::optional<std::string> input = std::nullopt) {
  return PosixProcessRunner().Run({{"bash", "-c", script}, std::move(input)});
}

TEST(ProcessRunnerTest, OutcomesOfOneProcess) {
  struct Case {
    std::string script;
    std::string out, err, error;
    int exit_code;
  };
  const Case cases[] = {
      {"echo out; echo err >&2", "out\n", "err\n", "", 0},
      {"echo partial; exit 3", "partial\n", "", "exit status 3", 3},
      {"kill -TERM $$", "", "", "signal: terminated", -1},
      {"kill -KILL $$", "", "", "signal: killed", -1},
      {"cat", "", "", "", 0},  // no input given: reads /dev/null
  };
  for (const Case& c : cases) {
    ProcessOutcome got = RunBash(c.script);
    EXPECT_EQ(got.stdout_text, c.out) << c.script;
    EXPECT_EQ(got.stderr_text, c.err) << c.script;
    EXPECT_EQ(got.error.Message(), c.error) << c.script;
    EXPECT_EQ(got.exit_code, c.exit_code) << c.script;
  }
}

TEST(ProcessRunnerTest, ProgramThatCannotStart) {
  ProcessOutcome got = PosixProcessRunner().Run({{"no-such-program-savr"}, {}});
  EXPECT_EQ(got.error.Message(), "exec: \"no-such-program-savr\": executable file not found in $PATH");
  got = PosixProcessRunner().Run({{"/nonexistent/program"}, {}});
  EXPECT_EQ(got.error.Message(), "fork/exec /nonexistent/program: no such file or directory");
}

// Both streams far beyond a pipe's buffer, and input larger than one too,
// must all arrive whole without the child and the runner blocking each other.
TEST(ProcessRunnerTest, LargeStreamsBothWays) {
  std::string input(3 << 20, 'i');
  ProcessOutcome got = RunBash("cat; head -c 5000000 /dev/zero | tr '\\0' e >&2; head -c 4000000 /dev/zero", input);
  ASSERT_TRUE(got.error.ok()) << got.error.Message();
  EXPECT_EQ(got.stdout_text.size(), input.size() + 4000000);
  EXPECT_EQ(got.stdout_text.substr(0, input.size()), input);
  EXPECT_EQ(got.stderr_text, std::string(5000000, 'e'));
}

TEST(ProcessRunnerTest, OutputHandedOverAsItArrives) {
  std::string handed;
  size_t chunks = 0;
  ProcessRequest request{{"bash", "-c", "head -c 3000000 /dev/zero | tr '\\0' o; echo err >&2; exit 2"}, std::nullopt};
  request.on_stdout = [&](std::string_view chunk) {
    handed.append(chunk);
    ++chunks;
  };
  ProcessOutcome got = PosixProcessRunner().Run(request);
  EXPECT_EQ(handed, std::string(3000000, 'o'));
  EXPECT_GT(chunks, 1u);
  EXPECT_EQ(got.stdout_text, "");
  EXPECT_EQ(got.stderr_text, "err\n");
  EXPECT_EQ(got.error.Message(), "exit status 2");
}

TEST(ProcessRunnerTest, InputIgnoredByTheChildIsNotAnError) {
  ProcessOutcome got = RunBash("exit 0", std::string(1 << 20, 'x'));
  EXPECT_TRUE(got.error.ok()) << got.error.Message();
}

TEST(ProcessRunnerTest, RunAllStartsEveryProcessAtOnce) {
  // Each child waits until all have started, so a runner that ran them one
  // after another would never finish.
  const int count = 32;
  char directory[] = "/tmp/savr-process-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  std::vector<ProcessRequest> requests;
  for (int i = 0; i < count; ++i) {
    std::string script = "touch " + std::string(directory) + "/" + std::to_string(i) +
                         "; for n in $(seq 200); do [ $(ls " + directory + " | wc -l) -ge " + std::to_string(count) +
                         " ] && break; sleep 0.05; done; echo " + std::to_string(i) + "; exit $((" + std::to_string(i) +
                         " % 3))";
    requests.push_back({{"bash", "-c", script}, {}});
  }
  std::set<size_t> seen;
  int failures = 0;
  PosixProcessRunner().RunAll(requests, [&](size_t index, ProcessOutcome outcome) {
    EXPECT_TRUE(seen.insert(index).second);
    EXPECT_EQ(outcome.stdout_text, std::to_string(index) + "\n");
    if (outcome.error) ++failures;
  });
  EXPECT_EQ(seen.size(), static_cast<size_t>(count));
  EXPECT_EQ(failures, 21);  // indexes not divisible by 3
  std::system(("rm -rf " + std::string(directory)).c_str());
}

// Each child marks itself running in its host's directory, and after a
// pause prints how many of that host's children are running with it.
std::string CountingScript(const std::string& directory, const std::string& host, int i) {
  std::string mine = directory + "/" + host;
  return "mkdir -p " + mine + "; touch " + mine + "/" + std::to_string(i) + "; sleep 0.3; ls " + mine +
         " | wc -l; rm " + mine + "/" + std::to_string(i);
}

TEST(ProcessRunnerTest, RunAllKeepsTheBoundPerHost) {
  char directory[] = "/tmp/savr-process-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const size_t bound = 2;
  const std::vector<std::string> hosts = {"h1", "h2", "h3"};
  std::vector<ProcessRequest> requests;
  for (int i = 0; i < 15; ++i) {
    std::string host = hosts[i % hosts.size()];
    requests.push_back({{"bash", "-c", CountingScript(directory, host, i)}, {}, false, host});
  }
  // A process of no host counts against no bound.
  requests.push_back({{"bash", "-c", "true"}, {}, false, ""});
  std::map<std::string, size_t> most_at_once;
  std::vector<size_t> order;
  PosixProcessRunner runner(bound);
  runner.RunAll(requests, [&](size_t index, ProcessOutcome outcome) {
    ASSERT_FALSE(outcome.error) << outcome.error.Message() << outcome.stderr_text;
    order.push_back(index);
    if (index == 15) return;
    size_t& most = most_at_once[requests[index].host];
    most = std::max(most, static_cast<size_t>(std::stoul(outcome.stdout_text)));
  });
  ASSERT_EQ(order.size(), requests.size());
  for (const std::string& host : hosts) EXPECT_LE(most_at_once[host], bound) << host;
  std::system(("rm -rf " + std::string(directory)).c_str());
}

// With a bound of one, each host's processes run one after another, while
// the hosts still run at once: each child waits until every host has one
// running, which a global bound below the number of hosts would never allow.
TEST(ProcessRunnerTest, RunAllRunsEveryHostAtOnce) {
  char directory[] = "/tmp/savr-process-XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  const int hosts = 4;
  std::vector<ProcessRequest> requests;
  for (int i = 0; i < hosts; ++i) {
    std::string script = "touch " + std::string(directory) + "/" + std::to_string(i) +
                         "; for n in $(seq 200); do [ $(ls " + directory + " | wc -l) -ge " + std::to_string(hosts) +
                         " ] && exit 0; sleep 0.05; done; exit 1";
    requests.push_back({{"bash", "-c", script}, {}, false, "h" + std::to_string(i)});
  }
  PosixProcessRunner runner(1);
  int failures = 0;
  runner.RunAll(requests, [&](size_t, ProcessOutcome outcome) { failures += outcome.error ? 1 : 0; });
  EXPECT_EQ(failures, 0);
  std::system(("rm -rf " + std::string(directory)).c_str());
}

TEST(ProcessRunnerTest, ReportsEachAsItEnds) {
  std::vector<size_t> order;
  PosixProcessRunner().RunAll(
      {{{"bash", "-c", "sleep 0.6"}, {}}, {{"bash", "-c", "true"}, {}}, {{"no-such-program-savr"}, {}}},
      [&](size_t index, ProcessOutcome) { order.push_back(index); });
  EXPECT_EQ(order, (std::vector<size_t>{2, 1, 0}));
}

// Children that close their streams long before they end must still be
// reported as each ends, not in the order they were started.
TEST(ProcessRunnerTest, ReportsEachAsItEndsAfterClosingItsStreams) {
  std::vector<size_t> order;
  PosixProcessRunner().RunAll(
      {{{"bash", "-c", "exec >&- 2>&-; sleep 1.5"}, {}}, {{"bash", "-c", "exec >&- 2>&-; sleep 0.1"}, {}}},
      [&](size_t index, ProcessOutcome) { order.push_back(index); });
  EXPECT_EQ(order, (std::vector<size_t>{1, 0}));
}

TEST(ProcessRunnerTest, CombinedOutputKeepsTheOrderOfWrites) {
  ProcessRequest request{{"bash", "-c", "echo one; echo two >&2; echo three"}, std::nullopt, true};
  ProcessOutcome got = PosixProcessRunner().Run(request);
  EXPECT_EQ(got.stdout_text, "one\ntwo\nthree\n");
  EXPECT_EQ(got.stderr_text, "");
}

// savr ignores SIGPIPE itself; its children must start with the default
// disposition, or a pipeline's writer outlives its reader with errors.
TEST(ProcessRunnerTest, ChildrenStartWithTheDefaultSigpipe) {
  // As the runner itself leaves it.
  ASSERT_NE(::signal(SIGPIPE, SIG_IGN), SIG_ERR);

  ProcessOutcome status = PosixProcessRunner().Run({{"grep", "^SigIgn:", "/proc/self/status"}, {}});
  ASSERT_TRUE(status.error.ok()) << status.error.Message();
  unsigned long long ignored = std::stoull(status.stdout_text.substr(status.stdout_text.find(':') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << status.stdout_text;

  ProcessOutcome pipeline = RunBash("yes | head -n 1");
  EXPECT_EQ(pipeline.stdout_text, "y\n");
  EXPECT_EQ(pipeline.stderr_text, "");
}

}  // namespace
}  // namespace savr
