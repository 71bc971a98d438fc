#pragma once
// A current cluster of a coordinator and two segments whose commands are
// answered by a test, and a coordinator connection with a scripted answer.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cluster/cluster.h"
#include "cluster/dbconn.h"
#include "cluster/executor.h"
#include "cluster/setup.h"

namespace savr::backup {

// Answers every command from its content id: standard output and an error.
class FakeExecutor : public cluster::Executor {
 public:
  struct Answer {
    std::string Stdout;
    Error Failure;
  };
  std::function<Answer(int content, const std::string& text)> answer;
  int cluster_runs = 0;

  cluster::LocalOutput ExecuteLocalCommand(const std::string&) override { return {}; }
  cluster::RemoteOutput ExecuteClusterCommand(cluster::ScopeBits scope,
                                              std::vector<cluster::ShellCommand>& commands) override {
    ++cluster_runs;
    cluster::RemoteOutput output;
    output.Scope = scope;
    for (size_t i = 0; i < commands.size(); ++i) {
      Answer a = answer(commands[i].Content, commands[i].CommandString);
      commands[i].Finish(a.Stdout, "", a.Failure);
      if (a.Failure) {
        ++output.NumErrors;
        output.FailedCommands.push_back(i);
      }
    }
    output.Commands = commands;
    return output;
  }
};

// Every query returns the one value `value()`.
class FakeConnection : public dbconn::Connection {
 public:
  explicit FakeConnection(std::function<std::string()> value) : value_(std::move(value)) {}
  Result<dbconn::Rows> Run(const dbconn::Sql&) override {
    return dbconn::Rows{{"count"}, {{dbconn::Cell(value_())}}};
  }

 private:
  std::function<std::string()> value_;
};

inline dbconn::DBConn ConnectionAnswering(std::function<std::string()> value) {
  dbconn::DBConn conn;
  conn.ConnPool.emplace();
  conn.ConnPool->push_back(std::make_unique<FakeConnection>(std::move(value)));
  conn.NumConns = 1;
  return conn;
}

inline std::shared_ptr<FakeExecutor> InstallFakeCluster() {
  auto executor = std::make_shared<FakeExecutor>();
  cluster::Cluster c = cluster::NewCluster({
      {1, -1, "p", "p", "s", "u", 5432, "cdw", "cdw", "/data/coordinator"},
      {2, 0, "p", "p", "s", "u", 6000, "sdw1", "sdw1", "/data/primary0"},
      {3, 1, "p", "p", "s", "u", 6001, "sdw2", "sdw2", "/data/primary1"},
  });
  c.Executor = executor;
  setup::VTDBCluster() = c;
  return executor;
}

}  // namespace savr::backup
