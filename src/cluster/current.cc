/*
 * Keeps the current cluster and version in function-local statics, created on first use.
 * ScopedCurrentCluster swaps in new values and restores the old ones, so nested scopes must end in
 * reverse order.
 */
#include "cluster/current.h"

#include <utility>

namespace savr::setup {

cluster::Cluster& VTDBCluster() {
  static cluster::Cluster current;
  return current;
}

dbconn::VTDBVersion& VTDBVersion() {
  static dbconn::VTDBVersion current;
  return current;
}

ScopedCurrentCluster::ScopedCurrentCluster(cluster::Cluster cluster, dbconn::VTDBVersion version)
    : previous_cluster_(std::exchange(VTDBCluster(), std::move(cluster))),
      previous_version_(std::exchange(VTDBVersion(), std::move(version))) {}

ScopedCurrentCluster::~ScopedCurrentCluster() {
  VTDBCluster() = std::move(previous_cluster_);
  VTDBVersion() = std::move(previous_version_);
}

}  // namespace savr::setup
