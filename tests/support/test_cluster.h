#pragma once
// Instances and clusters for tests, as the segment configuration lists them.

#include <memory>
#include <string>

#include "cluster/cluster.h"
#include "cluster/current.h"
#include "support/fake_executor.h"

namespace savr::testing {

// One up instance, its address its host name.
inline cluster::SegConfig Row(int dbid, int content, const std::string& role, const std::string& host, int port,
                              const std::string& dir) {
  return {dbid, content, role, role, "s", "u", port, host, host, dir};
}

// A primary numbered as a cluster without mirrors numbers it: dbid 1 for the coordinator.
inline cluster::SegConfig Primary(int content, const std::string& host, int port, const std::string& dir) {
  return Row(content + 2, content, "p", host, port, dir);
}

// A coordinator on cdw and a segment each on sdw1 and sdw2, their data
// directories below `root`.
inline cluster::Cluster ThreeInstances(const std::string& root) {
  return cluster::NewCluster({Primary(-1, "cdw", 5432, root + "/coordinator"),
                              Primary(0, "sdw1", 6000, root + "/primary0"),
                              Primary(1, "sdw2", 6001, root + "/primary1")});
}

// Three instances are the current cluster, run by the fake executor, for
// as long as it lives.
struct FakeCluster {
  std::shared_ptr<FakeExecutor> executor = std::make_shared<FakeExecutor>();
  setup::ScopedCurrentCluster current{ThreeInstances("/data")};
};

}  // namespace savr::testing
