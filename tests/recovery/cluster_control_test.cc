/*
 * Tests starting, stopping, reloading and polling a cluster made of a coordinator (content -1) and
 * segments 0 and 1, with a fake executor answering the commands. Many of the tests are tables: a
 * row gives each server a running flag and a control file state, a check or wait is called, and
 * its answer or error text is compared. Waits that should not take time get a zero interval. Two
 * tests call RunForReal instead and put stub pg_ctl and pg_controldata scripts on the PATH, so the
 * shell text itself is executed.
 */
#include "recovery/cluster_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <map>
#include <set>
#include <vector>

#include "common/interrupt.h"
#include "common/quote.h"
#include "recovery/end_position.h"
#include "recovery/servers_fixture.h"

namespace savr::recovery {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Answer = testing::FakeExecutor::Answer;

class ClusterControlTest : public testing::ServersFixture {};

// Each operation must be one executor run of three commands, the coordinator's first. The version
// matters because it selects both the role setting and the log directory: vt_role and log/ for
// 7.3, vt_session_role and pg_log/ for 6.27.1.
TEST_F(ClusterControlTest, ControlCommandsRunPgCtlInUtilityMode) {
  struct Case {
    dbconn::VTDBVersion version;
    std::function<Error()> operation;
    std::string arguments;  // after "pg_ctl ", for the coordinator
    std::string announcement;
  };
  std::string dir = Path("coordinator");
  // The last row expects no options for 5.28. Its text begins with a blank, so the full command
  // has two blanks between pg_ctl and start.
  const Case cases[] = {
      {testing::Version(7, 3), StartClusterNoWait,
       Sprintf("-W --pgdata %s --log %s -o \" -p 5432 -c vt_role=utility \" start", ShellWord(dir),
               ShellWord(dir + "/log/startup.log")),
       "Start cluster"},
      {testing::Version(6, 27, 1), StartClusterNoWait,
       Sprintf("-W --pgdata %s --log %s -o \" -p 5432 -c vt_session_role=utility \" start", ShellWord(dir),
               ShellWord(dir + "/pg_log/startup.log")),
       "Start cluster"},
      {testing::Version(7, 3), StopClusterNoWait,
       Sprintf("-W --pgdata %s --log %s -o \" -p 5432 -c vt_role=utility \" stop -m fast", ShellWord(dir),
               ShellWord(dir + "/log/startup.log")),
       "Stop cluster using pg_ctl in no-wait mode"},
      {testing::Version(7, 3), Reload,
       Sprintf("-w --pgdata %s --log %s -o \" -p 5432 -c vt_role=utility \" reload", ShellWord(dir),
               ShellWord(dir + "/log/startup.log")),
       "Reload postgresql.conf using pg_ctl"},
      {testing::Version(5, 28), StartClusterNoWait, " start", "Start cluster"},
  };
  for (const Case& c : cases) {
    setup::VTDBVersion() = c.version;
    // Without this the counts below would include the runs of earlier rows.
    executor_->Runs.clear();
    ASSERT_TRUE(c.operation().ok());
    ASSERT_EQ(executor_->Runs.size(), 1u);
    ASSERT_EQ(executor_->Runs[0].size(), 3u);
    EXPECT_EQ(executor_->Runs[0][0].Command.argv.back(),
              "source /usr/local/vtdb/vantari_path.sh && pg_ctl " + c.arguments);
    // The command at index 2 is that of content 1, whose port is 6001. The 5.28 command has no -p
    // option to look for.
    if (!c.version.Before("6")) {
      EXPECT_THAT(executor_->Runs[0][2].Command.argv.back(), HasSubstr(" -p 6001 "));
    }
    EXPECT_THAT(log_.Text(), HasSubstr(c.announcement));
  }
}

// One failing segment is enough to fail the operation. The details of that segment go to the log,
// while the caller gets a shorter sentence without host or port.
TEST_F(ClusterControlTest, ControlFailuresAreReportedOnceAndReturned) {
  struct Case {
    std::function<Error()> operation;
    std::string report;
    std::string returned;
  };
  const Case cases[] = {
      {StartClusterNoWait,
       "Error occurred while running command \"pg_ctl start\" on the cluster: Could not start all the segments in "
       "no-wait mode",
       "pg_ctl start command failed on one or several segments"},
      {StopClusterNoWait,
       "Error occurred while running command \"pg_ctl stop\" on the cluster: Could not stop all the segments in "
       "no-wait mode",
       "pg_ctl stop command failed on one or several segments"},
      {Reload,
       "Error occurred while running command \"pg_ctl reload\" on the cluster: Could not reload postgresql.conf",
       "pg_ctl reload command failed on one or several segments"},
  };
  // An answer holds the output, the error and the text from stderr. Content 0 alone fails, and its
  // error and stderr text appear in the report joined by a semicolon.
  executor_->OnCommand = [](const cluster::ShellCommand& command, size_t) -> Answer {
    if (command.Content == 0) return {"", Error::New("exit status 1"), "pg_ctl: could not start server"};
    return {};
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.operation().Message(), c.returned);
    EXPECT_THAT(log_.Text(), HasSubstr(c.report + "\n\nhost: sdw1 | port: 6000 | contentId: 0\nexit status 1; "
                                                  "pg_ctl: could not start server"));
  }
  // The report is logged without the error mark; the failure itself travels in the returned error,
  // so a caller that prints it does not produce a second error line for the same event.
  EXPECT_THAT(log_.Text(), Not(HasSubstr("[ERROR]")));
}

TEST_F(ClusterControlTest, ReadinessNeedsEveryInstanceAndStopsOnHopelessProbes) {
  EXPECT_EQ(GetPgIsReadyStr(0),
            "source /usr/local/vtdb/vantari_path.sh && PGOPTIONS=\"-c vt_role=utility\" pg_isready -q -h sdw1 -p 6000 "
            "-d postgres");
  struct Case {
    std::vector<Error> probes;  // per instance, coordinator first
    Result<bool> expected;
  };
  // pg_isready exits with 1 when the server rejects connections and with 2 when it gets no
  // response. Both can pass with time, as can a probe that was killed, so the answer is false and
  // a wait may go on. Status 3 means no attempt was made, and like 64 it will not improve by
  // asking again, so it becomes an error.
  const Case cases[] = {
      {{Error(), Error(), Error()}, true},
      {{Error(), Error::New("exit status 2"), Error()}, false},
      {{Error(), Error::New("signal: killed"), Error()}, false},
      {{Error(), Error::New("exit status 3"), Error()}, Error::New("exit status 3")},
      {{Error(), Error(), Error::New("exit status 64")}, Error::New("exit status 64")},
      // The first instance that is not ready decides.
      {{Error::New("exit status 1"), Error::New("exit status 3"), Error()}, false},
  };
  for (const Case& c : cases) {
    // The index is the command's place in its run, which matches the order of probes. The lambda
    // refers to the row c, so it is replaced for each row.
    executor_->OnCommand = [&](const cluster::ShellCommand&, size_t index) -> Answer { return {"", c.probes[index]}; };
    Result<bool> ready = IsClusterReady();
    // Both results must agree on success before either is dereferenced or asked for its error.
    ASSERT_EQ(ready.ok(), c.expected.ok());
    if (ready.ok()) EXPECT_EQ(*ready, *c.expected);
    else EXPECT_EQ(ready.error().Message(), c.expected.error().Message());
  }
}

// The cluster counts as shut down when no server runs and, if a state is expected, each control
// file shows it. An empty expected state leaves the control files out of the decision. A running
// server makes the answer false, but a server that is down in another state is an error even while
// others still run: in the last row -1 and 0 are running, and segment 1 still ends the check.
TEST_F(ClusterControlTest, ShutdownDecision) {
  const std::string in_recovery = kShutDownInRecovery;
  struct Case {
    std::map<int, bool> running;
    std::map<int, std::string> states;
    std::string expected_state;
    Result<bool> expected;
  };
  const Case cases[] = {
      {{{-1, false}, {0, false}, {1, false}},
       {{-1, in_recovery}, {0, in_recovery}, {1, in_recovery}},
       in_recovery,
       true},
      {{{-1, false}, {0, false}, {1, false}}, {}, "", true},
      {{{-1, false}, {0, true}, {1, false}}, {}, "", false},
      {{{-1, true}, {0, true}, {1, true}},
       {{-1, "in archive recovery"}, {0, "in archive recovery"}, {1, "in archive recovery"}},
       in_recovery,
       false},
      // Still running although its control file already shows the state.
      {{{-1, false}, {0, true}, {1, false}},
       {{-1, in_recovery}, {0, in_recovery}, {1, in_recovery}},
       in_recovery,
       false},
      {{{-1, true}, {0, true}, {1, false}},
       {{-1, "in archive recovery"}, {0, "in archive recovery"}, {1, "shut down"}},
       in_recovery,
       Error::New("segment 1 is down in unexpected control file state \"shut down\"; check VTDB logs for more "
                  "information")},
  };
  for (const Case& c : cases) {
    Servers(c.running, c.states);
    Result<bool> down = IsClusterShutdown(c.expected_state);
    ASSERT_EQ(down.ok(), c.expected.ok());
    if (down.ok()) EXPECT_EQ(*down, *c.expected);
    else EXPECT_EQ(down.error().Message(), c.expected.error().Message());
  }

  // Commands that do not mention pg_controldata fail with exit status 3, which is what pg_ctl
  // status returns when no server is running. The control file of content 1 then cannot be read,
  // and this has to surface as an error, not as an answer of false that would keep a wait going.
  executor_->OnCommand = [](const cluster::ShellCommand& command, size_t) -> Answer {
    if (command.CommandString.find("pg_controldata") == std::string::npos) return {"", Error::New("exit status 3")};
    if (command.Content == 1) return {"", Error::New("exit status 1"), "pg_controldata: could not open file"};
    return {"Database cluster state:               shut down in recovery\n"};
  };
  EXPECT_EQ(IsClusterShutdown(in_recovery).error().Message(),
            "pg_controldata command failed on one or several segments");
  EXPECT_THAT(log_.Text(), HasSubstr("Error occurred while running command \"pg_controldata\" on the cluster: Could "
                                     "not run pg_controldata\n\nhost: sdw2 | port: 6001 | contentId: 1"));
}

// Hot standbys accept connections before they reach their target: only the
// control state tells that an instance has left recovery.
TEST_F(ClusterControlTest, LeavingRecoveryDecision) {
  const std::string production = kInProduction, recovering = "in archive recovery";
  struct Case {
    std::map<int, bool> running;
    std::map<int, std::string> states;
    Result<bool> expected;
  };
  // A server that is down needs its control file to explain why. Shut down in recovery can mean it
  // has not come up yet, so the answer is false. In archive recovery means it went away without a
  // proper shutdown, so the answer is an error.
  const Case cases[] = {
      {{{-1, true}, {0, true}, {1, true}}, {{-1, production}, {0, production}, {1, production}}, true},
      {{{-1, true}, {0, true}, {1, true}}, {{-1, production}, {0, recovering}, {1, production}}, false},
      // Having left recovery is what counts; a server gone while still recovering fails the wait.
      {{{-1, true}, {0, true}, {1, false}}, {{-1, production}, {0, production}, {1, production}}, true},
      // Not started yet.
      {{{-1, true}, {0, false}, {1, true}}, {{-1, production}, {0, kShutDownInRecovery}, {1, recovering}}, false},
      {{{-1, true}, {0, false}, {1, true}},
       {{-1, production}, {0, recovering}, {1, recovering}},
       Error::New("segment 0 is down in unexpected control file state \"in archive recovery\"; check VTDB logs for "
                  "more information")},
  };
  for (const Case& c : cases) {
    Servers(c.running, c.states);
    // This object carries what one check saw down over to the next check. A new one for each row
    // makes every row a first check.
    DownTwice down;
    Result<bool> left = IsClusterInProduction(down);
    ASSERT_EQ(left.ok(), c.expected.ok());
    if (left.ok()) EXPECT_EQ(*left, *c.expected);
    else EXPECT_EQ(left.error().Message(), c.expected.error().Message());
  }

  // Still down at the next check: its server failed right after it was
  // started (a bad setting, a port in use) and will not leave recovery.
  Servers({{-1, true}, {0, false}, {1, false}}, {{-1, production}, {0, kShutDownInRecovery}, {1, kShutDown}});
  // Both checks share this object. At the first, contents 0 and 1 are down, which is still
  // tolerated, so the answer is false. Content 1 then comes up in production while 0 stays down,
  // so the second check fails and names 0 alone.
  DownTwice down;
  Result<bool> first = IsClusterInProduction(down);
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(*first);
  servers_[1].Running = true;
  servers_[1].State = production;
  EXPECT_EQ(IsClusterInProduction(down).error().Message(),
            "segment 0 is down in control file state \"shut down in recovery\" while waiting for all segments to "
            "leave recovery; check VTDB logs for more information");
}

// Every wait ends when a server it waits for is down and will not come
// back, naming it with its state, however short or long the interval.
TEST_F(ClusterControlTest, WaitsEndWhenAServerTheyNeedIsGone) {
  struct Case {
    const char* name;
    std::function<void(ClusterControlTest&)> arrange;
    std::function<Error()> wait;
    std::string error;
  };
  const Case cases[] =
      {
          {"start: the server failed right after pg_ctl start",
           [](ClusterControlTest& t) {
    t.Servers({{-1, false}, {0, false}, {1, false}}, {{-1, kShutDown}, {0, kShutDown}, {1, kShutDown}});
    // Content 0 gets no OnStart, so it is the one still down once the start has been made.
    t.servers_[-1].OnStart = t.servers_[1].OnStart = Runs;
           },
           [] { return WaitClusterToStart(Duration::zero()); },
           "segment 0 is down in control file state \"shut down\" while waiting for all segments to start up; check "
           "VTDB logs for more information"},
          {"promotion: the server failed right after pg_ctl start",
           [](ClusterControlTest& t) {
    t.Servers({{-1, true}, {0, false}, {1, true}}, {{-1, kInProduction}, {0, kShutDown}, {1, kInProduction}});
           },
           [] { return WaitClusterToLeaveRecovery(Duration::zero()).error(); },
           "segment 0 is down in control file state \"shut down\" while waiting for all segments to leave recovery; "
           "check VTDB logs for more information"},
             {"shutdown: the stop did not reach a running server",
              [](ClusterControlTest& t) {
    t.Servers({{-1, true}, {0, true}, {1, true}}, {{-1, kInProduction}, {0, kInProduction}, {1, kInProduction}});
    // The server on content 1 keeps running because its stop failed, so more waiting would not
    // bring it down. The error has to say so at once.
    t.servers_[1].StopFails = true;
              },
              [] { return WaitClusterToShutdown(Duration::zero(), false, ""); },
              "segment 1 is still running although pg_ctl stop failed on it; check VTDB logs for more information"},
      };
  for (const Case& c : cases) {
    // Rows change OnStart and StopFails on the servers, and those settings must not carry over
    // into the next row.
    ResetServers();
    c.arrange(*this);
    Error err = c.wait();
    EXPECT_EQ(err.Message(), c.error) << c.name;
    // An interrupt by the user has its own error kind. A dead server must not be reported as one,
    // or callers that test for that kind would take the wrong path.
    EXPECT_FALSE(err.Is(ErrorKind::kUserInterrupt)) << c.name;
  }
}

// The servers are started, replay WAL and then go down by themselves, and the wait returns the
// control file of each instance by content.
TEST_F(ClusterControlTest, ReplayWaitEndsWithEveryInstanceDownInRecovery) {
  const std::string in_recovery = kShutDownInRecovery;
  Servers({{-1, false}, {0, false}, {1, false}}, {{-1, in_recovery}, {0, in_recovery}, {1, in_recovery}});
  Result<ControlFiles> down = WaitForClusterToReplayAndShutdown(Duration::zero());
  ASSERT_TRUE(down.ok());
  // The poll that found them down read their final control files: one
  // round per poll asks both the server and the control file.
  ASSERT_EQ(down->size(), 3u);
  EXPECT_EQ(MinimumRecoveryEndingLocation(down->at(0)), "0/3000001");
  EXPECT_EQ(CountCommands(" status"), CountCommands("pg_controldata"));
  // Three starts are one per instance. No stop is sent, since on success the servers have ended on
  // their own.
  EXPECT_EQ(CountCommands(" start"), 3u);
  EXPECT_EQ(CountCommands("stop -m fast"), 0u);
  EXPECT_THAT(log_.Text(), HasSubstr("Waiting for all segments to replay WAL and shutdown..."));
  EXPECT_THAT(log_.Text(), HasSubstr("All segments are shut down"));
}

// In each of these failures a fast stop must go to all three instances before the error is
// returned, so that no server is left running after a wait that gave up. This holds even when the
// start itself failed, because it may have worked on some of the instances.
TEST_F(ClusterControlTest, ReplayWaitStopsTheClusterWhenItFails) {
  struct Case {
    std::map<int, std::string> states;
    bool interrupted;
    bool start_fails;
    std::string error;
  };
  const std::string in_recovery = kShutDownInRecovery;
  // In the interrupted row the flag is still set while the cluster is being stopped, so that
  // second wait is interrupted as well. This is why the message names the interrupt twice.
  const Case cases[] = {
      {{{-1, in_recovery}, {0, "shut down"}, {1, in_recovery}},
       false,
       false,
       "segment 0 is down in unexpected control file state \"shut down\"; check VTDB logs for more information"},
      {{}, false, true, "pg_ctl start command failed on one or several segments"},
      {{},
       true,
       false,
       "savr was interrupted by user. Error also occurred while stopping the segments: savr was interrupted by user"},
  };
  for (const Case& c : cases) {
    executor_->Runs.clear();
    Servers({{-1, false}, {0, false}, {1, false}}, c.states);
    // The current answers are kept so that the override below changes the start command alone and
    // passes the others on. The override holds answer and c by reference, so it is good for this
    // pass of the loop only.
    auto answer = executor_->OnCommand;
    executor_->OnCommand = [&](const cluster::ShellCommand& command, size_t index) -> Answer {
      // The start command is recognized by its ending. The stop command ends in -m fast and so
      // still gets its normal answer.
      if (c.start_fails && command.CommandString.ends_with(" start")) return {"", Error::New("exit status 1")};
      return answer(command, index);
    };
    ShutdownRequested() = c.interrupted;
    Result<ControlFiles> down = WaitForClusterToReplayAndShutdown(Duration::zero());
    // The flag is cleared before the assertions, because a failing ASSERT leaves the test at once
    // and would leave the flag set for whatever runs next.
    ShutdownRequested() = false;
    ASSERT_FALSE(down.ok());
    EXPECT_EQ(down.error().Message(), c.error);
    EXPECT_EQ(down.error().Is(ErrorKind::kUserInterrupt), c.interrupted);
    EXPECT_EQ(CountCommands("stop -m fast"), 3u);
  }
}

// Between checks the wait is made on the hosts: one command per host that
// holds an instance waited for, bounded by the interval. The check follows
// as soon as that command ends; only a wait that could not be made on the
// hosts is waited out here.
TEST_F(ClusterControlTest, ReplayWaitChecksWhenTheHostsWaitEnds) {
  struct Case {
    const char* name;
    std::set<int> started;
    bool host_wait_fails;
    std::vector<std::string> waited_hosts;
    Duration slept;
  };
  const std::chrono::seconds interval{30};
  // With only content 1 started, sdw2 is the one host to be waited on. In the last row the wait on
  // the hosts fails, so the full 30 seconds must be spent here before the check.
  const Case cases[] = {
      {"every instance", {-1, 0, 1}, false, {"cdw", "sdw1", "sdw2"}, Duration::zero()},
      {"started again: their hosts alone", {1}, false, {"sdw2"}, Duration::zero()},
      {"the host's wait failed", {-1, 0, 1}, true, {"cdw", "sdw1", "sdw2"}, interval},
  };
  for (const Case& c : cases) {
    ResetServers();
    Play();
    auto answer = executor_->OnCommand;
    executor_->OnCommand = [&](const cluster::ShellCommand& command, size_t index) -> Answer {
      // Commands meant for a host, not an instance, carry kPerHostContent. Exit status 255 is what
      // ssh returns when the connection itself fails.
      if (c.host_wait_fails && command.Content == cluster::kPerHostContent) return {"", Error::New("exit status 255")};
      return answer(command, index);
    };
    Duration slept{0};
    // Sleeping is replaced by adding up the time asked for, so the 30 second row costs nothing and
    // the exact amount can be compared.
    Sys().Sleep = [&](std::chrono::nanoseconds duration) { slept += duration; };

    Result<ControlFiles> down = WaitForInstancesToReplayAndShutdown(c.started, interval);

    ASSERT_TRUE(down.ok()) << c.name << ": " << down.error().Message();
    std::vector<std::string> waited;
    for (const cluster::ShellCommand& command : executor_->ClusterCommands()) {
      if (command.Content != cluster::kPerHostContent) continue;
      waited.push_back(command.Host);
      // 30 s in looks of 250 ms.
      EXPECT_THAT(command.CommandString, HasSubstr("savr_look < 120;")) << c.name;
    }
    // Comparing the whole list also proves that each host got one wait command: a second round
    // would add its hosts again.
    EXPECT_EQ(waited, c.waited_hosts) << c.name;
    EXPECT_EQ(slept, c.slept) << c.name;
    // The replacement refers to slept, which ends with this pass, so the saved function goes back
    // in first.
    Sys().Sleep = home_.Saved().Sleep;
  }
}

// The wait on a host, run with bash against servers whose pg_ctl status
// says they run for a number of looks: it ends at the first look that finds
// a server down after it was seen running, and only after many looks for
// one never seen running (pg_ctl start -W returns before the server has
// written its postmaster.pid). Were it to wait out its bound, each server
// would be looked at hundreds of times.
TEST_F(ClusterControlTest, HostWaitEndsWhenEveryServerHasEnded) {
  std::string vthome = Path("vtdb");
  std::string looks = Path("looks");
  // The commands source vantari_path.sh from VTHOME, so this makes them find the stub tools
  // written below.
  home_.Env["VTHOME"] = vthome;
  // An Error converts to true when it holds a failure, so ASSERT_FALSE here means the call
  // succeeded.
  ASSERT_FALSE(DefaultSystem().MakeDirectories(vthome + "/bin", 0755));
  ASSERT_FALSE(DefaultSystem().MakeDirectories(looks, 0755));
  Write(vthome + "/vantari_path.sh",
        "export PATH=" + ShellWord(vthome + "/bin") + ":$PATH LOOKS=" + ShellWord(looks) + "\n");
  // A server runs for the looks its file `<dir>.runs` gives; each look is counted.
  Write(vthome + "/bin/pg_ctl",
        "#!/bin/bash\n[ \"$3\" = status ] || exit 0\nkey=\"$LOOKS/$(printf %s \"$2\" | tr -c a-zA-Z0-9 _)\"\n"
        "n=$(( $(cat \"$key.looks\" 2>/dev/null || echo 0) + 1 ))\necho $n >\"$key.looks\"\n"
        "[ \"$n\" -le \"$(cat \"$key.runs\")\" ] && exit 0 || exit 3\n");
  // The control file state is the same at any time, so pg_ctl status alone decides when a server
  // counts as ended.
  Write(vthome + "/bin/pg_controldata",
        "#!/bin/bash\necho 'Database cluster state:               shut down in recovery'\n");
  // The shell runs a program found through the PATH only if its execute bit is set.
  for (const char* program : {"pg_ctl", "pg_controldata"}) {
    ASSERT_EQ(::chmod((vthome + "/bin/" + program).c_str(), 0755), 0);
  }
  RunForReal();
  // Repeats the renaming that the pg_ctl stub does with tr, so that test and script use the same
  // file for a data directory: /d/seg-1 becomes _d_seg_1. The cast is needed because isalnum is
  // undefined for negative char values.
  auto key = [&](int content) {
    std::string dir = setup::VTDBCluster().GetDirForContent(content);
    for (char& c : dir) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return looks + "/" + dir;
  };
  // Runs for 3 looks, for 1, never.
  const std::map<int, int> runs = {{-1, 3}, {0, 1}, {1, 0}};
  for (const auto& [content, n] : runs) Write(key(content) + ".runs", std::to_string(n) + "\n");

  // At 250 ms a look, one minute allows 240 looks, far above the counts expected below. The stub
  // answers pg_ctl start with success and does not count it.
  Result<ControlFiles> down = WaitForClusterToReplayAndShutdown(std::chrono::minutes(1));

  ASSERT_TRUE(down.ok()) << down.error().Message();
  // The wait's looks (those that found it running, then one down, or the
  // eight down looks of a server never seen running), then the check's.
  const std::map<int, std::string> expected = {{-1, "5\n"}, {0, "3\n"}, {1, "9\n"}};
  // For content -1, looks 1 to 3 find it running, look 4 finds it down, and look 5 belongs to the
  // check. Content 0 runs for one look, so it gets 1 + 1 + 1 = 3. Content 1 is never seen running
  // and gets 8 + 1 = 9.
  for (const auto& [content, n] : expected) EXPECT_EQ(Read(key(content) + ".looks"), n) << content;
}

// ssh passes the user's locale on, and pg_ctl and pg_controldata answer in
// it unless told otherwise; their words are read as English.
TEST_F(ClusterControlTest, ControlFilesAreReadInTheCLocale) {
  std::string vthome = Path("vtdb");
  home_.Env["VTHOME"] = vthome;
  ASSERT_FALSE(DefaultSystem().MakeDirectories(vthome + "/bin", 0755));
  // The sourced script exports a German locale, so a C locale set before it would be overwritten.
  // The commands must set theirs after sourcing it for the stubs to answer in English.
  Write(vthome + "/vantari_path.sh",
        "export PATH=" + ShellWord(vthome + "/bin") + ":$PATH LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8\n");
  Write(vthome + "/bin/pg_ctl",
        "#!/bin/bash\n[ \"$LC_ALL\" = C ] && echo 'pg_ctl: no server running' || "
        "echo 'pg_ctl: kein Server läuft'\nexit 3\n");
  // In the German branch the label of the state line differs, so a reader looking for the English
  // label would find no state at all.
  Write(vthome + "/bin/pg_controldata",
        "#!/bin/bash\nif [ \"$LC_ALL\" = C ]; then\n"
        "  printf 'Database cluster state:               shut down in recovery\\n"
        "Minimum recovery ending location:     0/5C000028\\n'\nelse\n"
        "  printf 'Status des Datenbankclusters:         heruntergefahren in der Wiederherstellung\\n"
        "Minimaler Wiederherstellungsendpunkt:  0/5C000028\\n'\nfi\n");
  for (const char* program : {"pg_ctl", "pg_controldata"}) {
    ASSERT_EQ(::chmod((vthome + "/bin/" + program).c_str(), 0755), 0);
  }
  RunForReal();

  // Filled by the check with the control files it read, by content, so a caller needs no second
  // round of commands to get at them.
  ControlFiles seen;
  Result<bool> down = IsClusterShutdown(kShutDownInRecovery, &seen);

  ASSERT_TRUE(down.ok()) << down.error().Message();
  EXPECT_TRUE(*down);
  // Both branches of the stub print the same location, but under different labels. Getting the
  // value therefore shows that the English label was read.
  EXPECT_EQ(MinimumRecoveryEndingLocation(seen[1]), "0/5C000028");
}

}  // namespace
}  // namespace savr::recovery
