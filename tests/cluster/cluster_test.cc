/*
 * Checks how a cluster built from segment rows is indexed, turned into command lists and reported
 * on when commands fail. The rows pass through NewCluster, a generator callback supplies the text
 * for a content or a host, and the scope bits decide who takes part and whether ssh or bash
 * carries the text. Describe flattens the resulting commands into strings so a whole list compares
 * at once. Commands are not run: a fake executor answers, and FailWhere must set its answers
 * before the executing call. The last test checks the catalog query's text for two server
 * versions.
 */
#include "cluster/cluster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "cluster/test_log.h"
#include "common/system.h"
#include "support/fake_executor.h"
#include "support/temp_home.h"
#include "support/test_cluster.h"

namespace savr::cluster {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The data directory is derived from host and content, so Row(3, 1, "p", "s1", 6001) gets
// "/data/s1/1" and its mirror on s2 gets "/data/s2/1". A primary and its mirror can therefore be
// told apart by directory alone.
SegConfig Row(int dbid, int content, const std::string& role, const std::string& host, int port) {
  return testing::Row(dbid, content, role, host, port, "/data/" + host + "/" + std::to_string(content));
}

// Coordinator on c1 with its standby on c2; primaries on s1, mirrors on s2;
// the catalog returns the mirror of content 1 first.
std::vector<SegConfig> Rows() {
  // For content 1 the row with dbid 5 (mirror) stands before dbid 3 (primary). Keeping plain row
  // order would put the mirror at index 0 of that content, which NewClusterOrdersPrimaryFirst
  // would catch.
  return {Row(1, -1, "p", "c1", 5432), Row(8, -1, "m", "c2", 5432), Row(2, 0, "p", "s1", 6000),
          Row(4, 0, "m", "s2", 7000),  Row(5, 1, "m", "s2", 7001),  Row(3, 1, "p", "s1", 6001)};
}

class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes the account in ssh destinations to vtadmin@host, so the expected argument lists hold
    // under whatever user runs the tests.
    Sys().CurrentUser = [] { return Result<UserAccount>(UserAccount{"vtadmin", "/home/vtadmin"}); };
  }

  // Each command as "content|host|argv joined by |".
  static std::vector<std::string> Describe(const std::vector<ShellCommand>& commands) {
    std::vector<std::string> out;
    for (const ShellCommand& c : commands) {
      // The content is -1 for the coordinator and -2 for a command made per host. Per-content
      // commands leave Host empty, which is why their descriptions have two bars in a row, as in
      // "0||bash|-c|run 0".
      std::string text = std::to_string(c.Content) + "|" + c.Host;
      for (const std::string& arg : c.Command.argv) text += "|" + arg;
      out.push_back(text);
    }
    return out;
  }

  // The commands where `fails` holds end with "exit status 1"; each command
  // prints "out <index>", a failed one also "err <index>".
  void FailWhere(std::function<bool(const ShellCommand&)> fails) {
    // The predicate is captured by value because the handler runs after FailWhere has returned.
    // The index is the command's position in the executed list, so a failure of the third command
    // carries "err 2".
    executor_->OnCommand = [fails](const ShellCommand& c, size_t i) {
      std::string index = std::to_string(i);
      return fails(c) ? testing::FakeExecutor::Answer{"out " + index, Error::New("exit status 1"), "err " + index}
                      : testing::FakeExecutor::Answer{"out " + index};
    };
  }

  testing::TempHome home_;
  // Built before SetUp runs, from rows alone; the user name matters later, when ssh commands are
  // generated.
  Cluster cluster_ = NewCluster(Rows());
  std::shared_ptr<testing::FakeExecutor> executor_ = std::make_shared<testing::FakeExecutor>();
};

TEST_F(ClusterTest, NewClusterOrdersPrimaryFirst) {
  EXPECT_THAT(cluster_.ContentIDs, ElementsAre(-1, 0, 1));
  EXPECT_THAT(cluster_.Hostnames, ElementsAre("c1", "c2", "s1", "s2"));
  for (int content : cluster_.ContentIDs) {
    ASSERT_EQ(cluster_.ByContent.at(content).size(), 2u);
    EXPECT_EQ(cluster_.ByContent.at(content)[0].Role, "p") << content;
  }
  EXPECT_EQ(cluster_.ByHost.at("s2")[0].DbID, 4);  // row order
  EXPECT_EQ(cluster_.ByHost.at("s2")[1].DbID, 5);
  EXPECT_EQ(cluster_.GetHostForContent(1), "s1");
  EXPECT_EQ(cluster_.GetPortForContent(1), 6001);
  EXPECT_EQ(cluster_.GetDirForContent(1), "/data/s1/1");
  EXPECT_EQ(cluster_.GetDirForContent(1, "m"), "/data/s2/1");
  // A content that exists but has no segment of the asked role gives an empty string, while a
  // content the cluster does not know at all, such as 7 below, aborts.
  EXPECT_EQ(NewCluster({Row(1, -1, "p", "c1", 5432)}).GetDirForContent(-1, "m"), "");
  EXPECT_THROW(cluster_.GetHostForContent(7), vtlog::FatalAbort);
}

TEST_F(ClusterTest, PerContentCommandsByScope) {
  struct Case {
    ScopeBits scope;
    std::vector<std::string> want;
  };
  // Two bits vary independently: ScopeIncludeCoordinator adds content -1, and ScopeOnLocal
  // replaces ssh by bash -c. The coordinator's own command uses bash even without ScopeOnLocal,
  // since it already runs on that host.
  const Case cases[] = {
      {ScopeOnSegments,
       {"0||ssh|-o|StrictHostKeyChecking=no|vtadmin@s1|run 0", "1||ssh|-o|StrictHostKeyChecking=no|vtadmin@s1|run 1"}},
      {ScopeIncludeCoordinator,
       {"-1||bash|-c|run -1", "0||ssh|-o|StrictHostKeyChecking=no|vtadmin@s1|run 0",
        "1||ssh|-o|StrictHostKeyChecking=no|vtadmin@s1|run 1"}},
      {ScopeOnLocal, {"0||bash|-c|run 0", "1||bash|-c|run 1"}},
      {ScopeIncludeCoordinator | ScopeOnLocal, {"-1||bash|-c|run -1", "0||bash|-c|run 0", "1||bash|-c|run 1"}},
  };
  for (const Case& c : cases) {
    std::vector<ShellCommand> commands =
        cluster_.GenerateSSHCommandList(c.scope, [](int content) { return "run " + std::to_string(content); });
    EXPECT_EQ(Describe(commands), c.want) << int(c.scope);
    for (const ShellCommand& command : commands) EXPECT_EQ(command.Scope, c.scope);
  }
  // CommandString is the argument list joined by spaces without added quotes, so "ls -l" can no
  // longer be recognised there as a single argument.
  ShellCommand one = cluster_.GenerateSSHCommandList(ScopeOnSegments, [](int) { return "ls -l"; })[0];
  EXPECT_EQ(one.CommandString, "ssh -o StrictHostKeyChecking=no vtadmin@s1 ls -l");
}

TEST_F(ClusterTest, SegmentOnTheCoordinatorHostRunsLocally) {
  // Content 0 lives on c1, the coordinator's host, so its command needs no ssh although the scope
  // asks for segments; content 1 on s1 still does.
  Cluster shared = NewCluster({Row(1, -1, "p", "c1", 5432), Row(2, 0, "p", "c1", 6000), Row(3, 1, "p", "s1", 6001)});
  EXPECT_THAT(Describe(shared.GenerateSSHCommandList(ScopeOnSegments, [](int) { return "x"; })),
              ElementsAre("0||bash|-c|x", "1||ssh|-o|StrictHostKeyChecking=no|vtadmin@s1|x"));
}

TEST_F(ClusterTest, PerHostCommandsByScope) {
  struct Case {
    ScopeBits scope;
    std::vector<std::string> want;
  };
  // Per-host lists name each host once, even s1 with two primaries. s2 takes part with mirrors
  // alone, but c2, which holds just the standby coordinator, appears in none of the cases.
  const Case cases[] = {
      {ScopeIncludeCoordinator | ScopeOnLocal,
       {"-2|c1|bash|-c|push c1", "-2|s1|bash|-c|push s1", "-2|s2|bash|-c|push s2"}},
      {ScopeIncludeCoordinator,
       {"-2|c1|bash|-c|push c1", "-2|s1|ssh|-o|StrictHostKeyChecking=no|vtadmin@s1|push s1",
        "-2|s2|ssh|-o|StrictHostKeyChecking=no|vtadmin@s2|push s2"}},
      {ScopeOnSegments,
       {"-2|s1|ssh|-o|StrictHostKeyChecking=no|vtadmin@s1|push s1",
        "-2|s2|ssh|-o|StrictHostKeyChecking=no|vtadmin@s2|push s2"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(cluster_.GenerateSSHCommandList(c.scope, [](const std::string& h) { return "push " + h; })),
              c.want)
        << int(c.scope);
  }
  // A coordinator host that also holds a segment always takes part; a
  // standby host with a segment too.
  Cluster shared = NewCluster({Row(1, -1, "p", "c1", 5432), Row(9, -1, "m", "s1", 5432), Row(2, 0, "p", "c1", 6000),
                               Row(3, 1, "p", "s1", 6001)});
  // GenerateCommandList takes the argument vector from the generator as it is, so neither bash nor
  // ssh is put in front of echo.
  EXPECT_THAT(Describe(shared.GenerateCommandList(ScopeOnSegments, HostArgsGenerator([](const std::string& h) {
                                                    return std::vector<std::string>{"echo", h};
                                                  }))),
              ElementsAre("-2|c1|echo|c1", "-2|s1|echo|s1"));
}

TEST_F(ClusterTest, MirrorCommands) {
  // The mirror of content -1 is the standby on c2, so including the coordinator here reaches c2
  // and not c1.
  EXPECT_THAT(Describe(cluster_.GenerateSSHCommandListForMirrors(ScopeIncludeCoordinator,
                                                                 [](int c) { return "m " + std::to_string(c); })),
              ElementsAre("-1||ssh|-o|StrictHostKeyChecking=no|vtadmin@c2|m -1",
                          "0||ssh|-o|StrictHostKeyChecking=no|vtadmin@s2|m 0",
                          "1||ssh|-o|StrictHostKeyChecking=no|vtadmin@s2|m 1"));
  // ScopeOnLocal is not consulted; a mirror on the coordinator host runs locally.
  Cluster local = NewCluster({Row(1, -1, "p", "c1", 5432), Row(2, 0, "p", "s1", 6000), Row(3, 0, "m", "c1", 7000),
                              Row(4, 1, "p", "s1", 6001)});
  EXPECT_THAT(Describe(local.GenerateSSHCommandListForMirrors(ScopeOnLocal, [](int) { return "m"; })),
              ElementsAre("0||bash|-c|m", "1||ssh|-o|StrictHostKeyChecking=no|vtadmin@|m"));
}

// The bound of processes at once per host counts each command on the host it
// works on, also when it runs locally (a local rsync opens its session there).
TEST_F(ClusterTest, EveryCommandNamesTheHostItWorksOn) {
  // Reads Command.host, which is filled even where the outer Host field is empty, as it is for
  // per-content commands.
  auto hosts = [](const std::vector<ShellCommand>& commands) {
    std::vector<std::string> out;
    for (const ShellCommand& command : commands) out.push_back(command.Command.host);
    return out;
  };
  auto text = [](int) { return "x"; };
  EXPECT_THAT(hosts(cluster_.GenerateSSHCommandList(ScopeIncludeCoordinator, text)), ElementsAre("c1", "s1", "s1"));
  EXPECT_THAT(hosts(cluster_.GenerateSSHCommandList(ScopeIncludeCoordinator | ScopeOnLocal, text)),
              ElementsAre("c1", "s1", "s1"));
  // The lambda's parameter type picks the overload: a string parameter gives one command per host,
  // an int parameter one per content.
  EXPECT_THAT(hosts(cluster_.GenerateSSHCommandList(ScopeOnSegments, [](const std::string&) { return "x"; })),
              ElementsAre("s1", "s2"));
  EXPECT_THAT(hosts(cluster_.GenerateSSHCommandListForMirrors(ScopeIncludeCoordinator, text)),
              ElementsAre("c2", "s2", "s2"));
}

TEST_F(ClusterTest, FilterSegmentsRunsOnlyTheGivenContents) {
  // The filter is a set of contents, not an order: {1, -1} still yields -1 before 1, and content 0
  // is dropped.
  RemoteOutput output = cluster_.GenerateAndExecuteCommandFilterSegments(
      ScopeIncludeCoordinator, [](int c) { return "rm " + std::to_string(c); }, {1, -1});
  EXPECT_THAT(Describe(output.Commands),
              ElementsAre("-1||bash|-c|rm -1", "1||ssh|-o|StrictHostKeyChecking=no|vtadmin@s1|rm 1"));
  // An empty filter selects no content, so it must not be taken as "no restriction".
  output = cluster_.GenerateAndExecuteCommandFilterSegments(ScopeIncludeCoordinator, [](int) { return "x"; }, {});
  EXPECT_TRUE(output.Commands.empty());
  EXPECT_EQ(output.NumErrors, 0);
}

TEST_F(ClusterTest, CheckClusterErrorLogsEachFailure) {
  testing::TestLog log;
  // Contents -1 and 1 fail at list positions 0 and 2, which is where "err 0" and "err 2" in the
  // expected log come from. Content 0 succeeds between them and must not shift the pairing of
  // messages and commands.
  FailWhere([](const ShellCommand& c) { return c.Content != 0; });
  RemoteOutput output = cluster_.GenerateAndExecuteCommand("running the test", ScopeIncludeCoordinator,
                                                           [](int c) { return "t " + std::to_string(c); });
  ASSERT_EQ(output.NumErrors, 2);
  // The failures are logged and the error code set, but the call returns instead of aborting, so
  // the checks below can run.
  cluster_.CheckClusterError(output, "it failed", ContentMessage([](int c) { return "no luck " + std::to_string(c); }));
  std::string text = log.Text();
  EXPECT_THAT(text, HasSubstr("running the test\n"));
  EXPECT_THAT(text, HasSubstr("no luck -1 on segment -1 on host c1 with error exit status 1: err 0\n"));
  EXPECT_THAT(text, HasSubstr("Command was: bash -c t -1\n"));
  EXPECT_THAT(text, HasSubstr("no luck 1 on segment 1 on host s1 with error exit status 1: err 2\n"));
  EXPECT_THAT(text, HasSubstr("Command was: ssh -o StrictHostKeyChecking=no vtadmin@s1 t 1\n"));
  EXPECT_THAT(text, HasSubstr("[ERROR]:-it failed\n"));
  EXPECT_EQ(vtlog::GetErrorCode(), 1);

  // Replaces the earlier failure rule. The per-host list is c1, s1, s2, so the failing host is at
  // position 2; the log still holds the first round's text, hence the search for a message that
  // just this round can produce.
  FailWhere([](const ShellCommand& c) { return c.Host == "s2"; });
  std::vector<ShellCommand> per_host =
      cluster_.GenerateSSHCommandList(ScopeIncludeCoordinator, [](const std::string&) { return "sync"; });
  output = executor_->ExecuteClusterCommand(ScopeIncludeCoordinator, per_host);
  cluster_.CheckClusterError(output, "sync failed",
                             HostMessage([](const std::string& h) { return "no sync to " + h; }));
  EXPECT_THAT(log.Text(), HasSubstr("no sync to s2 on host s2 with error exit status 1: err 2\n"));
}

TEST_F(ClusterTest, CheckClusterErrorWithoutFailuresLogsNothing) {
  testing::TestLog log;
  // The variant without logging is needed here, because GenerateAndExecuteCommand writes its own
  // message and the log could not be empty afterwards.
  RemoteOutput output = cluster_.GenerateAndExecuteCommandNoLogging(ScopeIncludeCoordinator, [](int) { return "t"; });
  cluster_.CheckClusterError(output, "it failed", ContentMessage([](int) { return "x"; }));
  EXPECT_EQ(log.Text(), "");
  EXPECT_EQ(vtlog::GetErrorCode(), 0);
}

TEST(SegmentConfigurationQueryTest, ByVersion) {
  dbconn::VTDBVersion v7{"7.3.0", {7, 3, 0}};
  // Compared in full, tabs and line breaks included. Asking for mirrors as well drops the WHERE
  // line and leaves an empty line in its place, as the next check shows.
  EXPECT_EQ(SegmentConfigurationQuery(v7, false),
            "\nSELECT\n\tdbid,\n\tcontent as contentid,\n\trole,\n\tpreferred_role as preferredrole,\n\tmode,\n"
            "\tstatus,\n\tport,\n\thostname,\n\taddress,\n\tdatadir\nFROM vt_segment_configuration\n"
            "WHERE role = 'p'\nORDER BY content, role DESC;");
  EXPECT_THAT(SegmentConfigurationQuery(v7, true), HasSubstr("FROM vt_segment_configuration\n\nORDER BY"));
  // The older catalog reaches the directory through a join on filespaces, so the condition on
  // fsname has to stay when mirrors are wanted; just the role condition goes away.
  dbconn::VTDBVersion v5{"5.28.0", {5, 28, 0}};
  EXPECT_THAT(SegmentConfigurationQuery(v5, false),
              HasSubstr("JOIN pg_filespace f ON e.fsefsoid = f.oid\nWHERE s.role = 'p' AND f.fsname = 'pg_system'\n"
                        "ORDER BY s.content, s.role DESC;"));
  EXPECT_THAT(SegmentConfigurationQuery(v5, true), HasSubstr("\nWHERE f.fsname = 'pg_system'\n"));
}

}  // namespace
}  // namespace savr::cluster
