#pragma once
// Writing restore point metadata files into the repository and reading them
// back, through the engine's repo-put, repo-ls and repo-get on the
// coordinator's stanza.

#include <map>
#include <string>

#include "common/error.h"
#include "restore_point/metadata_file.h"

namespace savr::restore_point {

// Stores the file of restore point `name` under `backup_label`.
Error MarshalAndArchiveRestorePointMetadata(const std::string& name, const std::string& backup_label,
                                            const RestorePointMetadataMap& metadata,
                                            const std::string& previous_restore_point);

// Restore point name to "<label>/<name>", as a full catalog listing gives it.
using RestorePointSubpaths = std::map<std::string, std::string>;

// Reads the file of restore point `name`. Without a label the file is found
// through `subpaths`, or else by listing the catalog for the exact name.
Result<RestorePointMetadataFile> GetRestorePointMetadata(const std::string& backup_label, const std::string& name,
                                                         const RestorePointSubpaths& subpaths = {});

}  // namespace savr::restore_point
