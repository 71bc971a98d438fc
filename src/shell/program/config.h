#pragma once
// Reading single settings back from the coordinator's engine configuration
// file, and emptying the state directory.

#include <string>

#include "common/error.h"

namespace savr {

// The value of one setting of "<config dir>/pgbackrest-seg-1.conf"; an error
// when grep finds none, or more than one line, or a value holding "=".
Result<std::string> GetConfiguredParam(const std::string& name);

// Whether the setting is in that file; grep's "not found" is false, any
// other failure an error.
Result<bool> CheckConfigParamExists(const std::string& name);

// Deletes every entry of the state directory (names beginning with a dot
// stay); stops at the first failure. A missing directory is fine.
Error ClearStateDir();

}  // namespace savr
