/*
 * Builds paths in the state directory and writes or locks files there. Both operations first make
 * the directory, since a file cannot be created in a missing one; they make only that directory,
 * so paths should come from StateFilePath.
 */
#include "home/state_files.h"

#include "common/system.h"
#include "home/directories.h"

namespace savr {
namespace {

constexpr mode_t kStateDirMode = 0755;

}  // namespace

std::string StateFilePath(const std::string& name) { return JoinPath(GetStateDir(), name); }

Error WriteStateFile(const std::string& path, const std::string& content) {
  if (Error err = Sys().MakeDirectories(GetStateDir(), kStateDirMode)) return err;
  return Sys().WriteFileAtomic(path, content, kStateFileMode);
}

Result<int> LockStateFile(const std::string& path, const std::string& lock_name) {
  const std::string context = "unable to take the " + lock_name;
  if (Error err = Sys().MakeDirectories(GetStateDir(), kStateDirMode)) return Error::Wrap(context, err);
  Result<int> fd = Sys().LockFile(path, kStateFileMode);
  // Returned without the context, so that the caller still sees the kind and can word its own
  // refusal.
  if (fd.ok() || fd.error().Kind() == ErrorKind::kAlreadyExists) return fd;
  return Error::Wrap(context, fd.error());
}

}  // namespace savr
