#pragma once
// Reading single settings back from the coordinator's engine configuration
// file "<config dir>/pgbackrest-seg-1.conf". A setting is found by the lines
// that hold its name anywhere, as a plain grep of the file would find them.

#include <string>

#include "common/error.h"

namespace savr {

// The value of one setting; an error when the file cannot be read, when no
// line or more than one line holds the name, or when the value holds "=".
Result<std::string> GetConfiguredParam(const std::string& name);

// Whether a line of the file holds the name; an unreadable file is an error.
Result<bool> CheckConfigParamExists(const std::string& name);

// The value of the line whose key is exactly the given one (blanks around the
// key and the value are dropped), empty when there is none. Its errors never
// quote the file, so it reads secrets too.
Result<std::string> GetConfiguredKey(const std::string& key);

}  // namespace savr
