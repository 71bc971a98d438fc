#pragma once
// The program's restore point catalog in the repository (one directory per
// backup label under savr/restore-points, one metadata file per restore
// point), each stanza's latest backup and newest archived WAL, all read with
// the engine's repo-ls.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace savr::catalog {

inline constexpr const char* kRestorePointsDir = "savr/restore-points";

// Labels with a catalog directory, ascending.
Result<std::vector<std::string>> GetBackupsFromMetadataDir();
// The newest label with a catalog directory.
Result<std::string> GetLatestCompletedBackup();
// The restore point names of the label, or with an empty label the whole
// catalog recursively ("LABEL" and "LABEL/NAME" lines), ascending.
Result<std::vector<std::string>> GetMetadataFiles(const std::string& label);
// Label to its restore point names, ascending; labels without one are left out.
Result<std::map<std::string, std::vector<std::string>>> GetBackupToRestorePointsMap();
// Restore point name to "LABEL/NAME", from the lines of GetMetadataFiles("").
std::map<std::string, std::string> GetRestorePointToSubpathMap(const std::vector<std::string>& lines);
// Whether a restore point of exactly this name is in the catalog; an error
// when the catalog cannot be listed.
Result<bool> RestorePointExists(const std::string& name);
// The first restore point of the label: the one made at the end of its backup.
Result<std::string> GetImplicitBackupRestorePoint(const std::string& label);

// The text printing the stanza's newest backup directory that holds a
// completed backup; directories of backups the engine never completed do not
// count.
std::string GetBackupDirs(int content);
// Every stanza lists the same latest completed backup (and it is `expected`,
// if given).
Error ValidateLatestBackupDirOnRepo(const std::optional<std::string>& expected = std::nullopt);

// Content id to the newest archived WAL file name, empty when there is none.
Result<std::map<int, std::string>> GetLatestArchivedWALNames();
// The WAL segment file names of a recursive archive listing, in its order.
std::vector<std::string> WALNamesInListing(const std::string& listing);
// The timeline history file names of an archive listing ("00000002.history"),
// in its order.
std::vector<std::string> HistoryFilesInListing(const std::string& listing);
// The first WAL segment file name in a newest-first recursive archive listing.
std::string FilterLatestWALNamesFromOutput(const std::string& listing);

}  // namespace savr::catalog
