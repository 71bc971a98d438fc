#pragma once
// The process-wide current cluster and its database version. A command sets
// both once, in its setup step (ConfigureCluster for the primary cluster, the
// recovery cluster's own setup for the recovery side), before any
// per-instance work; every later step reads them from here. Tests install
// their own with ScopedCurrentCluster instead of assigning them by hand.

#include "cluster/cluster.h"
#include "cluster/version.h"

namespace savr::setup {

cluster::Cluster& VTDBCluster();
dbconn::VTDBVersion& VTDBVersion();

// Installs a cluster and version for as long as it lives, then puts back the
// ones it found. The default installs an empty cluster and version.
class ScopedCurrentCluster {
 public:
  explicit ScopedCurrentCluster(cluster::Cluster cluster = {}, dbconn::VTDBVersion version = {});
  ~ScopedCurrentCluster();
  ScopedCurrentCluster(const ScopedCurrentCluster&) = delete;
  ScopedCurrentCluster& operator=(const ScopedCurrentCluster&) = delete;

 private:
  cluster::Cluster previous_cluster_;
  dbconn::VTDBVersion previous_version_;
};

}  // namespace savr::setup
