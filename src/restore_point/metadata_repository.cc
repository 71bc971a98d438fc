/*
 * Stores and fetches restore point metadata files by running engine commands against the
 * coordinator's repository. Writing marshals the record and passes the text on under its label and
 * name. Reading first settles the file's subpath, then fetches the content with a local command
 * and parses it. Failures of the local commands go through EngineError together with their error
 * output.
 */
#include "restore_point/metadata_repository.h"

#include "catalog/repo_listing.h"
#include "cluster/executor.h"
#include "common/format.h"
#include "common/quote.h"
#include "engine/engine_failure.h"
#include "engine/pgbackrest.h"
#include "engine/pgbackrest_commands.h"

namespace savr::restore_point {
namespace {

// Used for both the listing and the read, so that a subpath found by one is valid for the other.
constexpr int kCoordinatorContent = -1;

// Standard output of a command run with bash on this host.
Result<std::string> RunLocal(const std::string& text) {
  cluster::LocalOutput run = cluster::Exec().ExecuteLocal({text, std::nullopt, true});
  if (run.Error) return pgbackrest::EngineError(run.Error, run.ErrorOutput);
  return run.Output;
}

Result<std::string> FindSubpath(const std::string& backup_label, const std::string& name,
                                const RestorePointSubpaths& subpaths) {
  // A given label settles the path without any lookup. Whether the file exists shows only when it
  // is read.
  if (!backup_label.empty()) return backup_label + "/" + name;
  // A hit here saves running a listing command for this name.
  if (auto it = subpaths.find(name); it != subpaths.end()) return it->second;
  // Only an entry whose last component is exactly the name may match.
  Result<std::string> listing = RunLocal(pgbackrest::RepoLsCommand(
      kCoordinatorContent, catalog::kRestorePointsDir, "--recurse " + pgbackrest::ExactNameFilterOption(name)));
  if (!listing.ok()) return listing.error();
  // Keeps the first line of the listing: "L1/rp1\n" gives "L1/rp1". Without a line break the whole
  // output is taken, which leaves empty output empty for the check below.
  std::string subpath = listing->substr(0, listing->find('\n'));
  // Not a file of the catalog: without this the read would be of the
  // catalog's directory itself.
  if (subpath.empty()) return Error::New(Sprintf("restore point %s doesn't exist", name));
  return subpath;
}

}  // namespace

Error MarshalAndArchiveRestorePointMetadata(const std::string& name, const std::string& backup_label,
                                            const RestorePointMetadataMap& metadata,
                                            const std::string& previous_restore_point) {
  // The label and name go into the record and also form its place in the repository, so the two
  // agree.
  RestorePointMetadataFile file{name, backup_label, metadata, previous_restore_point};
  return pgbackrest::ArchiveRestorePointMetadataFile(backup_label, name, MarshalRestorePointMetadataFile(file));
}

Result<RestorePointMetadataFile> GetRestorePointMetadata(const std::string& backup_label, const std::string& name,
                                                         const RestorePointSubpaths& subpaths) {
  // Tested before the lookup, since a label with an empty name would give a path ending in "/".
  if (name.empty()) return Error::New("restore point name not provided");
  Result<std::string> subpath = FindSubpath(backup_label, name, subpaths);
  if (!subpath.ok()) return subpath.error();
  // As it was stored (--raw, see ArchiveRestorePointMetadataFileCommand).
  Result<std::string> content =
      RunLocal(pgbackrest::RepoGetCommand(kCoordinatorContent) + " " +
               ShellWord(std::string(catalog::kRestorePointsDir) + "/" + *subpath) + " --raw");
  if (!content.ok()) return content.error();
  return UnmarshalRestorePointMetadataFile(*content);
}

}  // namespace savr::restore_point
