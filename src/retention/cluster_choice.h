#pragma once
// The expire commands work on the primary cluster, or through the recovery
// cluster (which reads the same repository) when the primary's coordinator
// cannot be reached.

#include <functional>

#include "common/error.h"

namespace savr::retention {

// Sets up the primary cluster without mirrors; when its coordinator cannot
// be reached, the recovery cluster from its stored configuration instead.
Error ConfigurePrimaryOrDRCluster();
// The same with the primary's setup given (tests).
Error ConfigurePrimaryOrDRCluster(const std::function<Error()>& configure_primary);

// After the primary's connection failed: the recovery cluster, if one has
// been configured on this host.
Error ConfigureDRClusterBasedOnError(const Error& connection_error);

}  // namespace savr::retention
