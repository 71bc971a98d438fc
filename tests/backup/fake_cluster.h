#pragma once
// A current cluster of a coordinator and two segments whose commands are
// answered by a fake executor, and a coordinator connection with a scripted
// answer.

#include <functional>
#include <memory>
#include <string>

#include "cluster/cluster.h"
#include "cluster/current.h"
#include "cluster/dbconn.h"
#include "support/fake_executor.h"

namespace savr::backup {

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

inline cluster::Cluster ThreeInstances(std::shared_ptr<cluster::Executor> executor) {
  cluster::Cluster c = cluster::NewCluster({
      {1, -1, "p", "p", "s", "u", 5432, "cdw", "cdw", "/data/coordinator"},
      {2, 0, "p", "p", "s", "u", 6000, "sdw1", "sdw1", "/data/primary0"},
      {3, 1, "p", "p", "s", "u", 6001, "sdw2", "sdw2", "/data/primary1"},
  });
  c.Executor = std::move(executor);
  return c;
}

// The three instances are the current cluster for as long as it lives.
struct FakeCluster {
  std::shared_ptr<testing::FakeExecutor> executor = std::make_shared<testing::FakeExecutor>();
  setup::ScopedCurrentCluster current{ThreeInstances(executor)};
};

}  // namespace savr::backup
