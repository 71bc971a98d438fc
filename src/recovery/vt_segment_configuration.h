#pragma once
// The recovery segment configuration file: the recovery cluster's real
// layout, one line per instance in the column order of the segment
// configuration catalog, which the servers read while the restored catalog
// still names the primary cluster's instances.

#include <map>
#include <string>

#include "common/error.h"

namespace savr::recovery {

// Writes the file for the current (recovery) cluster with the database ids
// read from every restored instance.
Error GenerateVTSegmentConfigUserFile();
// The stashed segment configuration rows with the first field replaced by
// the id of the row's content (content id in decimal -> database id), fields
// joined by single blanks.
Result<std::string> ReplaceDBIdsInContent(const std::string& stashed, const std::map<std::string, std::string>& dbids);
// True when the stash holds files, i.e. the recovery cluster was an existing
// cluster.
Result<bool> IsVtinitsystemBasedCluster();
bool VTSegmentConfigurationFileExists();

}  // namespace savr::recovery
