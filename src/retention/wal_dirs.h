#pragma once
// The WAL log directories of every stanza's archive (one per timeline and
// log number, named by the first 16 characters of the WAL file names in
// it): listing them, choosing those strictly between two restore points,
// and removing them with the engine.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "restore_point/metadata_file.h"

namespace savr::retention {

// Content id to WAL log directory names, or to repository paths.
using WalDirTable = std::map<int, std::vector<std::string>>;
// Content id to the name of the WAL log directory that holds the WAL file a
// restore point recorded for it.
using LogDirBounds = std::map<int, std::string>;

// Two restore points of one backup and, for every instance of the current
// cluster, the log directories that hold them.
struct WalRange {
  std::string Label;
  std::string Start;
  std::string End;
  LogDirBounds Lower;
  LogDirBounds Upper;
};

// The log directory of a WAL file name: its first 16 characters in upper
// case; none for a name that is not 24 hexadecimal digits.
std::optional<std::string> LogDirOfWalFile(const std::string& wal);

// The bounds a restore point's metadata gives, for every content id of the
// current cluster. A content the metadata lacks, or a WAL file name that is
// not 24 hexadecimal digits, is an error: such a restore point cannot bound
// a removal.
Result<LogDirBounds> LogDirBoundsOf(const restore_point::RestorePointMetadataFile& file);

// Reads and checks both restore points; removes nothing.
Result<WalRange> ReadWalRange(const std::string& label, const std::string& start, const std::string& end);

// Every stanza's log directories, timeline history files left out.
Result<WalDirTable> GetWalDirList();
// Repository paths of the log directories strictly between the bounds of
// each content (with `all`, every log directory). Entries that are not log
// directory names are never chosen.
Result<WalDirTable> GetWalDirsToRemove(const LogDirBounds& lower, const LogDirBounds& upper, const WalDirTable& dirs,
                                       bool all);
// The shell text that removes each repository path of the content's stanza
// with the engine's repo-rm (with the options), stopping at the first failure.
std::string RepoRmLoop(int content, const std::vector<std::string>& paths, const std::string& options);
// Removes the paths on every stanza that has any.
Error RemoveWalDirs(const WalDirTable& paths);

// The log directories strictly between the range's restore points, on every stanza.
Error RemoveWalBetween(const WalRange& range);
// ReadWalRange, then RemoveWalBetween.
Error ExpireRestorePointRange(const std::string& label, const std::string& start, const std::string& end);

}  // namespace savr::retention
