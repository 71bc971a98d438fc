#pragma once
// What may not change when the configuration files are replaced: the
// repository itself (type, path, port, encryption and the object store's
// location).

#include "common/error.h"
#include "configure/options.h"

namespace savr {

// Compares the new options with the coordinator's stored configuration file.
Error validateReconfigureOptions(const Options& options);

}  // namespace savr
